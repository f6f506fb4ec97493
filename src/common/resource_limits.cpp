/*
 * Adjusts process-wide resource behaviour. One call lifts the soft descriptor limit to the hard
 * limit; the other sets SIGXFSZ to be ignored.
 */
#include "common/resource_limits.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "common/process.hpp"

namespace zorvik {

std::optional<std::string> raise_open_file_limit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
    return std::string("cannot read the descriptor limit: ") + os_error_message(errno);
  // Already at the hard limit: nothing to change, and this is not an error.
  if (lim.rlim_cur == lim.rlim_max) return std::nullopt;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
    return std::string("cannot raise the descriptor limit: ") + os_error_message(errno);
  return std::nullopt;
}

void ignore_file_size_signal() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGXFSZ, &sa, nullptr);
}

}  // namespace zorvik
