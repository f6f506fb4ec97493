#pragma once
// Images pasted into the prompt composer become files in the program's
// temporary folder, so the composer can hand their paths to an agent.
#include <cstddef>
#include <optional>
#include <string>

#include "core/command.hpp"

namespace zorvik {

constexpr size_t kMaxImageBytes = size_t{25} * 1024 * 1024;

// The refusal of an image of `bytes` bytes, over kMaxImageBytes: the same
// words whether the save or the clipboard's reader finds it too large.
std::string image_too_large_text(size_t bytes);

// "<temporary folder>/pasted-images": "$TMPDIR/zorvik-cli-<uid>/pasted-images"
// unless another account holds that name (see `zorvik_temp_dir`).
std::string pasted_images_dir();

// Decodes and writes one image; the written file's path, or an error text.
struct SavedImage {
  std::optional<std::string> path;
  std::string error;
};
SavedImage save_clipboard_image(const std::string& data_base64, const std::string& extension);

void register_pasted_image_command(CommandRegistry& r);

}  // namespace zorvik
