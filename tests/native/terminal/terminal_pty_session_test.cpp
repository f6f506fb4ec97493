// A session record's own methods: what each does with a slot that is missing
// or closed, and that the handles copied out of a record never keep the
// session alive.
#include <gtest/gtest.h>

#include "terminal/pty_session.hpp"

using namespace zorvik;

namespace {

// Stands in for the terminal's input side: a successful write appends to `typed`, while a set
// `fail_with` is returned as the error and nothing is recorded.
struct FakeWriter : PtyWriter {
  // Shared so the test can keep its own copy and read it after the writer has been moved into a
  // session slot.
  std::shared_ptr<std::string> typed = std::make_shared<std::string>();
  std::optional<std::string> fail_with;
  std::optional<std::string> write_all(std::string_view data) override {
    if (fail_with) return fail_with;
    typed->append(data);
    return std::nullopt;
  }
};

// Stands in for the terminal's master side: resize stores the new cols and rows in the shared
// `size`, unless `fail_with` is set, in which case it returns that message and changes nothing.
struct FakeMaster : PtyMaster {
  std::optional<std::string> fail_with;
  std::shared_ptr<std::pair<uint16_t, uint16_t>> size =
      std::make_shared<std::pair<uint16_t, uint16_t>>();
  std::optional<std::string> resize(uint16_t cols, uint16_t rows) override {
    if (fail_with) return fail_with;
    *size = {cols, rows};
    return std::nullopt;
  }
};

}  // namespace

TEST(PtySessionMethods, WriteTellsAClosedTerminalFromAFailedWrite) {
  // Missing leaves `writer` unset; Closed gives a default-constructed slot with no writer moved
  // in; Failing and Working both move the fake writer in.
  enum class Slot { Missing, Closed, Failing, Working };
  struct Case {
    Slot slot;
    bool fails, closed;
    const char* cause;
    const char* typed;
  };
  // A missing slot and a closed slot both count as a closed terminal with an empty cause; only a
  // writer's own error comes back with closed false and its message.
  const Case cases[] = {
      {Slot::Missing, true, true, "", ""},
      {Slot::Closed, true, true, "", ""},
      {Slot::Failing, true, false, "Input/output error (os error 5)", ""},
      {Slot::Working, false, false, "", "hi\r"},
  };
  for (const auto& c : cases) {
    // Traced as the enum's number, so 0 is Missing and 3 is Working in a failure message.
    SCOPED_TRACE(static_cast<int>(c.slot));
    PtySession s;
    auto w = std::make_unique<FakeWriter>();
    // Taken before `w` may be moved away, so the check at the end of the loop still works in every
    // case.
    auto typed = w->typed;
    if (c.slot == Slot::Failing) w->fail_with = "Input/output error (os error 5)";
    if (c.slot == Slot::Closed)
      s.writer = std::make_shared<Locked<std::unique_ptr<PtyWriter>>>();
    else if (c.slot != Slot::Missing)
      s.writer = std::make_shared<Locked<std::unique_ptr<PtyWriter>>>(std::move(w));
    auto failure = s.write("hi\r");
    ASSERT_EQ(failure.has_value(), c.fails);
    if (failure) {
      EXPECT_EQ(failure->closed, c.closed);
      EXPECT_EQ(failure->cause, c.cause);
    }
    // Only Working reaches the fake writer's append; Failing returns before it, and the other two
    // never hand the writer to the session.
    EXPECT_EQ(*typed, c.typed);
  }
}

TEST(PtySessionMethods, ResizeReachesALiveMasterOnly) {
  PtySession s;
  EXPECT_EQ(s.resize(80, 24), std::nullopt);  // no master slot
  s.master = std::make_shared<Locked<std::unique_ptr<PtyMaster>>>();
  EXPECT_EQ(s.resize(80, 24), std::nullopt);  // the master is gone
  auto m = std::make_unique<FakeMaster>();
  auto size = m->size;
  // Kept so `fail_with` can still be set once the slot owns the master; it stays valid while
  // `s.master` holds it.
  FakeMaster* raw = m.get();
  s.master->value = std::move(m);
  EXPECT_EQ(s.resize(120, 40), std::nullopt);
  EXPECT_EQ(*size, (std::pair<uint16_t, uint16_t>{120, 40}));
  // resize hands the master's error message back unchanged.
  raw->fail_with = "Bad file descriptor (os error 9)";
  EXPECT_EQ(s.resize(1, 1), std::optional<std::string>("Bad file descriptor (os error 9)"));
}

TEST(PtySessionMethods, MissingSlotsRunNothing) {
  PtySession s;
  bool ran = false;
  // With no slots at all, nothing is read and neither callback runs; both calls report false.
  EXPECT_FALSE(s.activity_now().has_value());
  EXPECT_FALSE(s.update_activity([&](PaneActivity&) { ran = true; }));
  EXPECT_FALSE(s.read_output([&](const std::deque<std::string>&) { ran = true; }));
  EXPECT_FALSE(ran);

  s.activity = std::make_shared<Locked<PaneActivity>>();
  s.output_chunks = std::make_shared<Locked<std::deque<std::string>>>();
  s.output_chunks->value = {"a", "b"};
  // The callback edits the activity in the shared slot itself, as the direct read on the next line
  // shows.
  EXPECT_TRUE(s.update_activity([](PaneActivity& a) { a.status = "working"; }));
  EXPECT_EQ(s.activity->value.status, "working");
  ASSERT_TRUE(s.activity_now().has_value());
  EXPECT_EQ(s.activity_now()->status, "working");
  std::string seen;
  EXPECT_TRUE(s.read_output([&](const std::deque<std::string>& chunks) {
    for (const auto& c : chunks) seen += c;
  }));
  EXPECT_EQ(seen, "ab");
}

TEST(PtySessionMethods, HandlesShareTheSlotsButNotTheKillSender) {
  auto kill = make_kill_channel();
  PtySession record;
  record.kill_tx = kill.sender;
  // After this, the record's `kill_tx` is the only sender left.
  kill.sender.reset();
  record.tool = "claude";
  record.writer = std::make_shared<Locked<std::unique_ptr<PtyWriter>>>();
  record.master = std::make_shared<Locked<std::unique_ptr<PtyMaster>>>();
  record.activity = std::make_shared<Locked<PaneActivity>>();
  record.output_chunks = std::make_shared<Locked<std::deque<std::string>>>();
  record.session_token = std::make_shared<Locked<std::optional<std::string>>>();

  // Everything is shared with the record except `kill_tx` and `life`, which come back null.
  PtySession h = record.handles();
  EXPECT_EQ(h.tool, record.tool);
  EXPECT_EQ(h.writer, record.writer);
  EXPECT_EQ(h.master, record.master);
  EXPECT_EQ(h.activity, record.activity);
  EXPECT_EQ(h.output_chunks, record.output_chunks);
  EXPECT_EQ(h.session_token, record.session_token);
  // Because the handle holds no sender, dropping the record below drops the last one, even though
  // `h` is still alive.
  EXPECT_EQ(h.kill_tx, nullptr);
  EXPECT_EQ(h.life, nullptr);

  // The record dropped while its handles are still held: the kill waiter
  // wakes with "every sender gone" at once.
  record = PtySession{};
  EXPECT_FALSE(kill.receiver->receive());
}
