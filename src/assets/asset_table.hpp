#pragma once
// The page, compiled into the executable: each file of src-ui/dist stored
// Brotli-compressed under its path ("/index.html", "/assets/...").
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvik::assets {

struct AssetEntry {
  const char* path;
  unsigned long offset;
  unsigned long compressed_size;
  unsigned long size;
};

extern const AssetEntry kEntries[];
extern const unsigned long kEntryCount;

std::span<const AssetEntry> entries();
const AssetEntry* find(std::string_view path);
// The file's bytes, decompressed whole; nothing when the path is not in the table.
std::optional<std::string> read(std::string_view path);
// Content type chosen from the file extension.
std::string mime_type_for(std::string_view path);

}  // namespace zorvik::assets
