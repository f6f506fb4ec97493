/*
 * Page files are found in the kEntries table and inflated from the single blob zorvik_asset_blob.
 * Each entry's offset and compressed_size mark its Brotli stream within the blob, and size is the
 * length it must inflate to. find does an exact, case-sensitive linear scan, and read decompresses
 * a whole file in one call into a buffer of the stated size. mime_type_for is separate from the
 * table and maps only the path's extension to a content type.
 */
#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

extern "C" const unsigned char zorvik_asset_blob[];

namespace zorvik::assets {

std::span<const AssetEntry> entries() {
  return {kEntries, kEntryCount};
}

// Linear scan over every entry; if two entries share a path, the first one wins.
const AssetEntry* find(std::string_view path) {
  for (const auto& e : entries())
    if (path == e.path) return &e;
  return nullptr;
}

std::optional<std::string> read(std::string_view path) {
  const AssetEntry* e = find(path);
  if (!e) return std::nullopt;
  // The buffer is sized from the table; `decoded` goes in as its capacity and comes back as the
  // bytes written.
  std::string out(e->size, '\0');
  size_t decoded = e->size;
  auto rc = BrotliDecoderDecompress(e->compressed_size, zorvik_asset_blob + e->offset, &decoded,
                                    reinterpret_cast<uint8_t*>(out.data()));
  // A corrupt stream, or one that inflates to any length other than `size`, gives nullopt, just
  // like a path that is not in the table; callers cannot tell these cases apart.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != e->size) return std::nullopt;
  return out;
}

std::string mime_type_for(std::string_view path) {
  // The extension is whatever follows the last dot anywhere in the path, lowercased.
  // "/img/Logo.PNG" gives "png" and so image/png. "/v1.2/README" gives "2/readme", and "/LICENSE"
  // gives "", and both fall through to application/octet-stream.
  auto dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html"},        {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},       {"ico", "image/x-icon"},
      {"avif", "image/avif"},       {"bmp", "image/bmp"},         {"wasm", "application/wasm"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},      {"otf", "font/otf"},
      {"ttf", "font/ttf"},          {"txt", "text/plain"},        {"md", "text/markdown"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},       {"mov", "video/quicktime"},
      {"m4v", "video/x-m4v"},       {"ogv", "video/ogg"},         {"mkv", "video/x-matroska"},
      {"jsdos", "application/zip"}, {"zip", "application/zip"},   {"map", "application/json"},
  };
  for (auto& [e, t] : types)
    if (ext == e) return t;
  return "application/octet-stream";
}

}  // namespace zorvik::assets
