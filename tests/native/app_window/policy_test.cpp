/*
 * Table-driven tests pin down the window shell's policy helpers. They check which window label may
 * run which plugin command from which page, how glob labels match, how an asset URI is decoded
 * into one absolute path, which file extensions the asset scheme serves, and how an HTTP Range
 * header becomes a status and an inclusive byte span.
 */
#include "app_window/policy.hpp"

#include <gtest/gtest.h>

namespace zorvik::shell {
namespace {

TEST(Capability, WindowLabelsCommandsAndPages) {
  const char* app = "zorvik://app/index.html";
  // Each row is one request and its expected verdict. Commands need the "plugin:" prefix.
  // Clipboard reading passes but writing and clearing do not. "detached-" passes through the
  // "detached-*" glob, while "islands" fails because "island" is an exact label.
  struct Case {
    const char* label;
    const char* command;
    const char* page;
    bool allowed;
  } cases[] = {
      {"main", "plugin:window|start_dragging", app, true},
      {"main", "plugin:window|internal_toggle_maximize", app, true},
      {"main", "plugin:clipboard-manager|read_text", app, true},
      {"main", "plugin:clipboard-manager|write_image", app, false},
      {"main", "plugin:clipboard-manager|clear", app, false},
      {"main", "plugin:shell|execute", app, false},
      {"main", "window|start_dragging", app, false},
      {"detached-7", "plugin:dialog|open", app, true},
      {"detached-", "plugin:dialog|open", app, true},
      {"island", "plugin:app|version", app, true},
      {"islands", "plugin:app|version", app, false},
      {"other", "plugin:app|version", app, false},
      {"main", "plugin:app|version", "https://example.org/", false},
      {"main", "plugin:app|version", "zorvik://apps/index.html", false},
      {"main", "plugin:app|version", "zorvik://app", true},
  };
  for (const auto& c : cases) {
    // The loop reports only the row it is on, so the trace names which label, command and page
    // failed.
    SCOPED_TRACE(std::string(c.label) + " " + c.command + " " + c.page);
    EXPECT_EQ(capability_allows(c.label, c.command, c.page), c.allowed);
  }
  // The refusal text embeds the full command string unchanged.
  EXPECT_EQ(not_allowed_text("plugin:clipboard-manager|write_image"),
            "Command plugin:clipboard-manager|write_image not allowed by ACL");
}

// '*' matches any run of characters, including none. Without a star the whole label must match.
// "a*b*c" fails on "aXXbYY" because the final 'c' must still be found at the end.
TEST(Capability, GlobLabels) {
  EXPECT_TRUE(label_matches("detached-*", "detached-abc"));
  EXPECT_TRUE(label_matches("*", ""));
  EXPECT_TRUE(label_matches("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(label_matches("a*b*c", "aXXbYY"));
  EXPECT_FALSE(label_matches("main", "mainx"));
}

// Everything after the host is one percent-encoded component: "%2F" becomes '/' and "%20" a space,
// and a query is dropped. A relative path, an encoded NUL, bad hex, a cut-off escape or another
// scheme all yield nullopt.
TEST(AssetScheme, PathsAreOneEncodedComponent) {
  EXPECT_EQ(asset_uri_to_path("asset://localhost/%2Fhome%2Fme%2FMy%20Pictures%2Fwall%20paper.png"),
            "/home/me/My Pictures/wall paper.png");
  EXPECT_EQ(asset_uri_to_path("asset://localhost/%2Ftmp%2Fa.png?v=2"), "/tmp/a.png");
  EXPECT_EQ(asset_uri_to_path("asset://localhost/relative.png"), std::nullopt);
  EXPECT_EQ(asset_uri_to_path("asset://localhost/%2Ftmp%2Fa%00.png"), std::nullopt);
  EXPECT_EQ(asset_uri_to_path("asset://localhost/%2Ftmp%2Fa%ZZ.png"), std::nullopt);
  EXPECT_EQ(asset_uri_to_path("asset://localhost/%2Ftmp%2Fa%2"), std::nullopt);
  EXPECT_EQ(asset_uri_to_path("zorvik://app/%2Ftmp%2Fa.png"), std::nullopt);
}

// The extension is taken from the final path component and compared case-insensitively. That is
// why "/a/b.png/c", "/a/.png/x" and "/a.png.sh" are refused.
TEST(AssetScheme, OnlyImagesAndVideos) {
  for (const char* ok : {"/a/b.png", "/a/b.JPG", "/x.webm", "/x.mp4", "/w.webp", "/i.svg"})
    EXPECT_TRUE(asset_extension_allowed(ok)) << ok;
  for (const char* no : {"/home/me/.ssh/id_rsa", "/etc/passwd", "/a/b.png/c", "/a.json",
                         "/a.png.sh", "/a/.png/x", "noext"})
    EXPECT_FALSE(asset_extension_allowed(no)) << no;
}

// Example: "bytes=-100" on 1000 bytes gives 206 over 900..999, and "900-5000" clamps its end to
// 999. A start at or past the size, or "-0", gives 416. Reversed, multiple, other-unit or
// unparsable ranges fall back to 200 over the whole file.
TEST(AssetScheme, ByteRanges) {
  struct Case {
    std::optional<std::string> header;
    uint64_t size;
    int status;
    uint64_t start, end;
  } cases[] = {
      {std::nullopt, 1000, 200, 0, 999},    {"bytes=0-99", 1000, 206, 0, 99},
      {"bytes=500-", 1000, 206, 500, 999},  {"bytes=-100", 1000, 206, 900, 999},
      {"bytes=-5000", 1000, 206, 0, 999},   {"bytes=900-5000", 1000, 206, 900, 999},
      {"bytes=1000-", 1000, 416, 0, 0},     {"bytes=2000-3000", 1000, 416, 0, 0},
      {"bytes=-0", 1000, 416, 0, 0},        {"bytes=5-1", 1000, 200, 0, 999},
      {"bytes=0-1,5-6", 1000, 200, 0, 999}, {"items=0-1", 1000, 200, 0, 999},
      {"bytes=abc", 1000, 200, 0, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    std::optional<std::string_view> h;
    if (c.header) h = *c.header;
    auto r = parse_range(h, c.size);
    EXPECT_EQ(r.status, c.status);
    // A 416 carries no meaningful span, so start and end are compared only for the other statuses.
    if (c.status != 416) {
      EXPECT_EQ(r.start, c.start);
      EXPECT_EQ(r.end, c.end);
    }
  }
}

}  // namespace
}  // namespace zorvik::shell
