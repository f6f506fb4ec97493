/*
 * Saves a base64 clipboard image as a file and returns its path. The extension, decoding and size
 * are checked first. Both folder levels are then made private, and the bytes are written to a
 * hidden ".part" file that is renamed to a unique name only once it is whole. Every failure
 * returns a SavedImage carrying error text and no path, which the save_clipboard_image command
 * turns into a failure.
 */
#include "pasted_images/pasted_images.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "common/base64.hpp"
#include "common/fs_util.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"

namespace zorvik {

namespace {

// Atomic so saves in the same millisecond and process still get distinct names; fetch_add hands
// out 0, 1, 2 and so on.
std::atomic<uint64_t> clip_counter{0};

bool accepted_extension(const std::string& ext) {
  // Compared exactly: "PNG" and ".png" are both rejected.
  static const char* const kAccepted[] = {"png", "jpg", "jpeg", "gif", "webp", "bmp"};
  for (const char* a : kAccepted)
    if (ext == a) return true;
  return false;
}

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock reading before the epoch gives 0.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

std::string image_too_large_text(size_t bytes) {
  return "Image too large: " + std::to_string(bytes) + " bytes (max " +
         std::to_string(kMaxImageBytes) + ")";
}

std::string pasted_images_dir() {
  return (std::filesystem::path(zorvik_temp_dir()) / "pasted-images").string();
}

SavedImage save_clipboard_image(const std::string& data_base64, const std::string& extension) {
  SavedImage r;
  if (!accepted_extension(extension)) {
    r.error = "Unsupported image extension: " + extension;
    return r;
  }
  auto decoded = base64_decode(data_base64);
  if (auto* e = std::get_if<std::string>(&decoded)) {
    r.error = "base64 decode: " + *e;
    return r;
  }
  const auto& bytes = std::get<std::vector<uint8_t>>(decoded);
  // The limit applies to the decoded bytes, not to the longer base64 text.
  if (bytes.size() > kMaxImageBytes) {
    r.error = image_too_large_text(bytes.size());
    return r;
  }
  // Both levels private: the temporary folder is shared with every user.
  const std::string base = zorvik_temp_dir();
  if (auto e = ensure_private_dir(base)) {
    r.error = "mkdir: " + *e;
    return r;
  }
  const std::string dir = (std::filesystem::path(base) / "pasted-images").string();
  if (auto e = ensure_private_dir(dir)) {
    r.error = "mkdir: " + *e;
    return r;
  }
  // Gives names such as "clip-<ms>-<pid>-0.png"; the counter separates names that share the
  // millisecond and the pid.
  const uint64_t n = clip_counter.fetch_add(1);
  const std::string name = "clip-" + std::to_string(now_ms()) + "-" + std::to_string(getpid()) +
                           "-" + std::to_string(n) + "." + extension;
  const std::string path = dir + "/" + name;
  // Written under a name no one looks for and renamed once whole: a write that
  // fails (a full disk) takes its part back, rather than leaving a cut-off
  // image that keeps the space taken.
  const std::string part = dir + "/." + name + ".part";
  // O_EXCL fails on an existing name instead of overwriting it, O_NOFOLLOW refuses a symbolic link
  // at that name, and mode 0600 keeps the file to its owner.
  int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    r.error = "create image file: " + os_error_text(errno);
    return r;
  }
  // Closes the descriptor and removes the part file before returning the error.
  auto give_up = [&](const std::string& error) {
    close(fd);
    unlink(part.c_str());
    r.error = error;
    return r;
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried. A write of zero bytes sets no errno, so EIO is
    // reported for it.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return give_up("write image bytes: " + os_error_text(w < 0 ? errno : EIO));
    done += static_cast<size_t>(w);
  }
  // Some file systems report a full disk only when the file is closed.
  const int closed = close(fd);
  // Clears the descriptor so nothing later closes it a second time; from here on failures unlink
  // without calling give_up.
  fd = -1;
  if (closed != 0) {
    const int e = errno;
    unlink(part.c_str());
    r.error = "write image bytes: " + os_error_text(e);
    return r;
  }
  // Both names are in the same folder, so the rename only changes the name: anyone looking for the
  // final name finds either nothing or the whole image.
  if (rename(part.c_str(), path.c_str()) != 0) {
    const int e = errno;
    unlink(part.c_str());
    r.error = "create image file: " + os_error_text(e);
    return r;
  }
  // The returned text is decoded lossily, so it is valid UTF-8 even when the path holds other
  // bytes.
  r.path = utf8::decode_lossy(path);
  return r;
}

void register_pasted_image_command(CommandRegistry& r) {
  r.add(CommandRow::main_thread(
      "save_clipboard_image", {{"dataBase64", ArgType::Text}, {"extension", ArgType::Text}},
      [](const Args& a, const CallContext&) {
        auto saved = save_clipboard_image(a.text("dataBase64"), a.text("extension"));
        // Having no path is how a failed save shows, and its error text becomes the command's
        // failure.
        if (!saved.path) return Outcome::fail(saved.error);
        return Outcome::of(Json(*saved.path));
      }));
}

}  // namespace zorvik
