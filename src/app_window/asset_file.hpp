#pragma once
// The local file behind an asset scheme request, opened without GTK so that
// what it refuses is tested without a window.
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvik::shell {

class AssetFile {
 public:
  AssetFile() = default;
  AssetFile(const AssetFile&) = delete;
  AssetFile& operator=(const AssetFile&) = delete;
  AssetFile(AssetFile&& other) noexcept;
  AssetFile& operator=(AssetFile&& other) noexcept;
  ~AssetFile();

  // 200 when the file is open; 403 for a path or kind the scheme never
  // serves; 404 when there is no such regular file.
  int status = 404;
  // Blocking reads, close-on-exec; -1 unless open.
  int fd = -1;
  uint64_t size = 0;
  std::string real_path;

  // Hands the descriptor over; the caller closes it.
  int release();
  // "forbidden" or "not found", the scheme's answer for a refusal.
  const char* error_text() const { return status == 403 ? "forbidden" : "not found"; }
};

// Opens the file that "asset://localhost/<percent-encoded path>" names, when
// it is an image or video by its name and by its real path, and a regular
// file. Never waits: a FIFO or device named x.png is refused, not read.
AssetFile open_asset_file(std::string_view uri);

}  // namespace zorvik::shell
