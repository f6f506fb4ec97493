#include "app_window/asset_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "app_window/policy.hpp"

namespace zorvik::shell {

AssetFile::AssetFile(AssetFile&& other) noexcept
    : status(other.status),
      fd(std::exchange(other.fd, -1)),
      size(other.size),
      real_path(std::move(other.real_path)) {}

AssetFile& AssetFile::operator=(AssetFile&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    status = other.status;
    fd = std::exchange(other.fd, -1);
    size = other.size;
    real_path = std::move(other.real_path);
  }
  return *this;
}

AssetFile::~AssetFile() {
  if (fd >= 0) ::close(fd);
}

int AssetFile::release() {
  return std::exchange(fd, -1);
}

AssetFile open_asset_file(std::string_view uri) {
  AssetFile file;
  auto path = asset_uri_to_path(uri);
  if (!path || !asset_extension_allowed(*path)) {
    file.status = 403;
    return file;
  }
  // The real file must be an image or video too, not a link dressed as one.
  char* real = ::realpath(path->c_str(), nullptr);
  file.real_path = real ? real : "";
  std::free(real);
  if (file.real_path.empty() || !asset_extension_allowed(file.real_path)) return file;
  // Opening a FIFO for reading waits for a writer; without O_NONBLOCK a FIFO
  // named x.png would hold the main thread for ever.
  int fd = ::open(file.real_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return file;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return file;
  }
  // A regular file: the stream that reads it expects ordinary blocking reads.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return file;
  }
  file.fd = fd;
  file.size = static_cast<uint64_t>(st.st_size);
  file.status = 200;
  return file;
}

}  // namespace zorvik::shell
