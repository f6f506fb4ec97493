#pragma once
// DOS game bundles (".jsdos" archives the DOS player runs): found in a few
// folders, read whole, and downloads cached in the per-user folder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "core/command.hpp"

namespace zorvik {

struct JsdosBundle {
  std::string name;
  std::string path;
  uint64_t size = 0;
};
void to_json(Json& j, const JsdosBundle& b);

// Searched in this order: the cache "~/.zorvik-cli/play", "play" beside the
// executable, "play" and "src-ui/public/play" under the working directory.
// `home` and `exe` empty: that folder is left out.
std::vector<std::string> bundle_search_dirs(const std::string& home, const std::string& exe);
std::vector<std::string> bundle_search_dirs();

// True when the name's extension (after its last dot; a name whose only dot
// leads it has none), lower-cased, is "jsdos".
bool has_bundle_extension(const std::string& name);

// The bundles of every search folder, first folder winning on equal names,
// so the cache adds to the bundles shipped beside the program instead of
// hiding them. Unreadable folders and entries are skipped.
std::vector<JsdosBundle> list_jsdos_bundles(const std::vector<std::string>& dirs);

// The bytes of a bundle that lies directly in one of `dirs`; any other file
// is refused, whatever its name.
struct BundleRead {
  std::optional<std::string> bytes;
  std::string error;
};
BundleRead read_jsdos_bundle(const std::string& path, const std::vector<std::string>& dirs);

// A name a bundle may be cached under: letters, digits, ".", "_" and "-",
// not leading with a dot, at most 255 bytes.
bool valid_bundle_name(const std::string& name);

// Writes `data` as `name` into the cache folder under `home` through a
// temporary file and a rename, so a cut-short write never leaves a broken
// bundle behind. An error text on failure.
std::optional<std::string> save_jsdos_bundle(const std::string& home, const std::string& name,
                                             std::string_view data);

void register_jsdos_bundle_commands(CommandRegistry& r);

}  // namespace zorvik
