// The include rules that keep the layers apart: the contracts in src/core
// know no feature (only the common helpers and the runtime), and only the composition root
// (src/server and the two programs' main files) includes src/server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Include {
  std::string file;  // relative to src/
  std::string target;
};

std::vector<Include> project_includes() {
  const fs::path src = fs::path(ZORVIK_SOURCE_DIR) / "src";
  const std::regex line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    std::ifstream in(entry.path());
    std::string text;
    std::smatch m;
    while (std::getline(in, text))
      if (std::regex_search(text, m, line))
        out.push_back({fs::relative(entry.path(), src).string(), m[1]});
  }
  return out;
}

bool under(const std::string& path, const std::string& folder) {
  return path.rfind(folder + "/", 0) == 0;
}

TEST(Layering, CoreKnowsNoFeatureAndNothingIncludesTheCompositionRoot) {
  auto includes = project_includes();
  ASSERT_GT(includes.size(), 50u) << "the scan found the sources";
  bool core_seen = false;
  for (const auto& inc : includes) {
    if (under(inc.file, "core")) {
      core_seen = true;
      // The runtime and the common helpers are infrastructure, not features.
      EXPECT_TRUE(under(inc.target, "core") || under(inc.target, "common") ||
                  under(inc.target, "runtime"))
          << inc.file << " includes " << inc.target;
    }
    const bool root =
        under(inc.file, "server") || inc.file == "main.cpp" || inc.file == "invoke_main.cpp";
    if (!root) {
      EXPECT_FALSE(under(inc.target, "server")) << inc.file << " includes " << inc.target;
    }
  }
  EXPECT_TRUE(core_seen);
}

}  // namespace
