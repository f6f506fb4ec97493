#include "history/native_session_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/fs_util.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "runtime/runtime.hpp"

namespace zorvik {

namespace {

// The extension of the last component as written: none for ".name" or no dot.
std::string extension_of(const std::string& path) {
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  if (!utf8::is_valid(name)) return {};
  return name.substr(dot + 1);
}

std::optional<std::string> canonical(const std::string& path, int& err) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) {
    err = errno;
    return std::nullopt;
  }
  std::string out = resolved;
  std::free(resolved);
  return out;
}

bool starts_with_components(const std::string& path, const std::string& root) {
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

}  // namespace

Outcome read_native_session(const std::string& file_path) {
  if (file_path.find('\0') != std::string::npos)
    return Outcome::fail("Invalid path: path contains a NUL byte");
  std::string ext = extension_of(file_path);
  if (ext != "jsonl" && ext != "json")
    return Outcome::fail("Only .jsonl and .json files are allowed");

  int err = 0;
  auto resolved = canonical(file_path, err);
  if (!resolved) return Outcome::fail("Invalid path: " + os_error_text(err));

  std::string home = home_dir();
  if (home.empty()) return Outcome::fail("Cannot determine home directory");

  // The conversation folders that the history scan reads, resolved the same
  // way as the file so that a linked home directory still matches. Settings
  // and credentials beside them stay out of reach.
  static const char* const kRoots[] = {".claude/projects", ".hermes/sessions", ".codex/sessions",
                                       ".gemini/tmp", ".local/share/opencode/storage"};
  bool inside = false;
  for (const char* rel : kRoots) {
    int root_err = 0;
    auto root = canonical(home + "/" + rel, root_err);
    if (root && starts_with_components(*resolved, *root) && *resolved != *root) {
      inside = true;
      break;
    }
  }
  if (!inside)
    return Outcome::fail("Access denied: path is outside allowed agent data directories");

  FileRead read = read_regular_file(*resolved, kMaxNativeSessionBytes);
  if (!read.text) return Outcome::fail(read.error);
  std::string text = std::move(*read.text);
  // A NUL byte never occurs in a conversation log; a file of them would come
  // back escaped six-fold in the reply.
  if (text.find('\0') != std::string::npos)
    return Outcome::fail("Not a text file: the file contains NUL bytes");
  if (!utf8::is_valid(text)) return Outcome::fail("stream did not contain valid UTF-8");
  return Outcome::of(text);
}

void register_native_session_commands(CommandRegistry& r) {
  // A task: a large conversation file is read and checked off the main thread.
  r.add(CommandRow::task_row(
      "read_native_session", {{"filePath", ArgType::Text}},
      [](Args a, CallContext ctx, Resolver resolve) {
        ctx.app->runtime().post_blocking([path = a.text("filePath"), resolve] {
          Outcome out;
          try {
            out = read_native_session(path);
          } catch (const std::exception& e) {
            out = Outcome::fail(std::string("Read task join failed: ") + e.what());
          }
          resolve(std::move(out));
        });
      }));
}

}  // namespace zorvik
