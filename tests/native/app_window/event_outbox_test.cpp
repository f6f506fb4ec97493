// The page's outbox without a window: frames, listeners, and how terminal
// output is held back per session while everything else flows.
#include "app_window/event_outbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace zorvik::shell {
namespace {

using namespace std::chrono_literals;

struct Frame {
  int kind;
  std::string id;    // output frames
  std::string body;  // JSON text, or the output bytes
};

// Reads the frames back the way the page's bridge does.
std::vector<Frame> parse_frames(const std::string& s) {
  std::vector<Frame> out;
  size_t at = 0;
  while (at + 5 <= s.size()) {
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= uint32_t(uint8_t(s[at + i])) << (8 * i);
    EXPECT_LE(at + 4 + len, s.size()) << "frame runs past the stream";
    if (at + 4 + len > s.size()) break;
    Frame f{uint8_t(s[at + 4]), "", ""};
    std::string body = s.substr(at + 5, len - 1);
    if (f.kind == 3) {
      size_t id_len = uint8_t(body[0]) | (size_t(uint8_t(body[1])) << 8);
      f.id = body.substr(2, id_len);
      f.body = body.substr(2 + id_len);
    } else {
      f.body = body;
    }
    out.push_back(f);
    at += 4 + len;
  }
  EXPECT_EQ(at, s.size()) << "trailing bytes after the last frame";
  return out;
}

std::vector<Frame> take_all(EventOutbox& box, uint64_t stream) {
  std::string out;
  box.take(stream, out, 64u << 20);
  return parse_frames(out);
}

TEST(EventOutbox, FramesCarryEventsRepliesAndRawOutputInOrder) {
  EventOutbox box;
  uint64_t stream = box.attach_stream();
  box.post_event("agent-status", Json{{"id", "a"}});  // nobody listens yet: dropped
  box.listen("agent-status");
  box.listen("mird-terminal-output");
  box.post_event("agent-status", Json{{"id", "a"}, {"status", "working"}});
  // Bytes that JSON would have to escape travel as they are.
  std::string bytes("\x1b[31m\xe2\x9c\xa6\0\"\\", 11);
  box.post_output("tab-1", bytes);
  box.post_reply(7, true, Json{{"x", 1}});
  box.post_reply(8, false, "Command nope not found");
  const std::string bundle("PK\x03\x04\0\xff", 6);
  box.post_binary_reply(0x0102030405ULL, bundle);
  auto frames = take_all(box, stream);
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].kind, 1);
  EXPECT_EQ(frames[0].body, R"(["agent-status",{"id":"a","status":"working"}])");
  EXPECT_EQ(frames[1].kind, 3);
  EXPECT_EQ(frames[1].id, "tab-1");
  EXPECT_EQ(frames[1].body, bytes);
  EXPECT_EQ(frames[2].body, R"({"id":7,"ok":true,"value":{"x":1}})");
  EXPECT_EQ(frames[3].body, R"({"id":8,"ok":false,"error":"Command nope not found"})");
  // A reply of bytes: the id in 8 little-endian bytes, then the bytes as they are.
  EXPECT_EQ(frames[4].kind, 4);
  EXPECT_EQ(frames[4].body, std::string("\x05\x04\x03\x02\x01\0\0\0", 8) + bundle);
}

TEST(EventOutbox, OutputNobodyShowsIsDroppedAndHoldsNothingBack) {
  EventOutbox box;
  box.attach_stream();
  box.post_output("s", std::string(8u << 20, 'x'));
  EXPECT_EQ(box.undrawn_of("s"), 0u);
  box.wait_for_room("s", 1u << 20, [] { return false; });  // returns at once
  box.listen("mird-terminal-output");
  box.post_output("s", std::string(8u << 20, 'x'));
  EXPECT_EQ(box.undrawn_of("s"), 8u << 20);
  // The last listener going away releases what was held.
  box.unlisten("mird-terminal-output");
  EXPECT_EQ(box.undrawn_of("s"), 0u);
}

TEST(EventOutbox, AFloodingSessionWaitsAloneUntilThePageDraws) {
  EventOutbox::Options o;
  o.initial_window = 1000;
  o.min_window = 1000;
  EventOutbox box(o);
  uint64_t stream = box.attach_stream();
  box.listen("mird-terminal-output");
  box.listen("agent-status");
  box.post_output("flood", std::string(5000, 'y'));

  std::atomic<bool> released{false};
  auto waiter = std::async(std::launch::async, [&] {
    box.wait_for_room("flood", 400, [] { return false; });
    released = true;
  });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  // Another session's output and any event still go out meanwhile.
  box.post_output("quiet", "prompt$ ");
  box.wait_for_room("quiet", 400, [] { return false; });
  box.post_event("agent-status", Json{{"id", "quiet"}});
  auto frames = take_all(box, stream);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].id, "quiet");
  EXPECT_FALSE(released);
  // Drawing down to the window is not enough: the next batch must fit in it
  // with what the page still holds, since all of it scrolls by after Ctrl+C.
  box.drawn("flood", 4000, 1ms);
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  box.drawn("flood", 400, 1ms);
  EXPECT_EQ(waiter.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(released);
}

TEST(EventOutbox, ABatchLargerThanTheWindowGoesOnceAllIsDrawn) {
  EventOutbox::Options o;
  o.initial_window = 1000;
  o.min_window = 1000;
  EventOutbox box(o);
  box.attach_stream();
  box.listen("mird-terminal-output");
  box.post_output("s", std::string(300, 'y'));
  auto waiter =
      std::async(std::launch::async, [&] { box.wait_for_room("s", 5000, [] { return false; }); });
  box.drawn("s", 299, 1ms);
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  box.drawn("s", 1, 1ms);
  EXPECT_EQ(waiter.wait_for(30s), std::future_status::ready);
}

TEST(EventOutbox, TheWindowFollowsHowFastThePaneDraws) {
  EventOutbox::Options o;
  o.min_window = 64u << 10;
  o.max_window = 8u << 20;
  o.window_seconds = 0.1;
  EventOutbox box(o);
  box.attach_stream();
  box.listen("mird-terminal-output");
  struct Case {
    size_t bytes_per_ms;
    size_t expect_low, expect_high;
  } cases[] = {
      {20000, 1800000, 2200000},      // 20 MB/s -> about 2 MB
      {100, 64u << 10, 64u << 10},    // slow pane: the floor
      {1000000, 8u << 20, 8u << 20},  // the ceiling
  };
  for (const auto& c : cases) {
    std::string id = "s" + std::to_string(c.bytes_per_ms);
    box.post_output(id, std::string(1, 'x'));
    // Reported drawing, including stretches where the pane starved: only the
    // busy time counts.
    for (int i = 0; i < 20; ++i) box.drawn(id, c.bytes_per_ms * 5, 5ms);
    size_t w = box.window_of(id);
    EXPECT_GE(w, c.expect_low) << id;
    EXPECT_LE(w, c.expect_high) << id;
  }
}

TEST(EventOutbox, ANewPageOrStreamEndsTheOldOneAndWakesEveryone) {
  EventOutbox::Options o;
  o.initial_window = 10;
  EventOutbox box(o);
  uint64_t first = box.attach_stream();
  box.listen("mird-terminal-output");
  box.post_output("s", std::string(100, 'z'));
  auto reader = std::async(std::launch::async, [&] {
    std::string out;
    bool a = box.take(first, out, 1u << 20);  // the waiting frame
    out.clear();
    bool b = box.take(first, out, 1u << 20);  // blocks until replaced
    return std::make_pair(a, b);
  });
  auto waiter =
      std::async(std::launch::async, [&] { box.wait_for_room("s", 0, [] { return false; }); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  uint64_t second = box.attach_stream();
  auto r = reader.get();
  EXPECT_TRUE(r.first);
  EXPECT_FALSE(r.second);
  EXPECT_NE(first, second);
  box.reset();  // the page reloaded
  EXPECT_EQ(waiter.wait_for(30s), std::future_status::ready);
  std::string out;
  EXPECT_FALSE(box.take(second, out, 1u << 20));
  EXPECT_FALSE(box.listened("mird-terminal-output"));
}

TEST(EventOutbox, APageThatStopsDrawingHoldsASessionOnlyForAWhile) {
  EventOutbox::Options o;
  o.initial_window = 10;
  o.stall_limit = 200ms;
  EventOutbox box(o);
  box.attach_stream();
  box.listen("mird-terminal-output");
  box.post_output("s", std::string(100, 'z'));
  auto waiter =
      std::async(std::launch::async, [&] { box.wait_for_room("s", 0, [] { return false; }); });
  EXPECT_EQ(waiter.wait_for(30s), std::future_status::ready);
  // A session that is being closed stops waiting at once.
  box.post_output("t", std::string(100, 'z'));
  std::atomic<bool> closing{false};
  auto closer = std::async(std::launch::async,
                           [&] { box.wait_for_room("t", 0, [&] { return closing.load(); }); });
  closing = true;
  EXPECT_EQ(closer.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace zorvik::shell
