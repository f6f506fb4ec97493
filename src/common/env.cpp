#include "common/env.hpp"

#include <cstdlib>
#include <mutex>

namespace zorvik {

namespace {
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::optional<std::string> env_value(const char* name) {
  std::lock_guard lock(env_mutex());
  // The one read of the environment; serialised with set_env_value below.
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_nonempty(const char* name) {
  auto v = env_value(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

void set_env_value(const char* name, const std::string& value, bool overwrite) {
  std::lock_guard lock(env_mutex());
  // The one write of the environment; serialised with env_value above.
  ::setenv(name, value.c_str(), overwrite ? 1 : 0);  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace zorvik
