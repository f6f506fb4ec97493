/*
 * Drives the dispatcher through a headless app with a table of test rows: a call is looked up by
 * name, its JSON arguments are decoded against the row's declared keys and types, and only then
 * does the row's body run, either as a main-thread body that returns an Outcome or as a task body
 * that answers through a Resolver. Every answer reaches the test through the Call's resolve
 * callback, which a CallWaiter turns into something to wait on. Registration rules are checked by
 * adding bad rows, and the window commands against a fake window that records each call.
 */
#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/test_support.hpp"
#include "window_commands/window_commands.hpp"

namespace zorvik {
namespace {

using testing::CallWaiter;
using testing::HeadlessApp;

// Each test gets a fresh runtime, app and dispatcher; they are declared in this order because
// members are built in declaration order, the app from the runtime and the dispatcher from the
// app. body_runs counts every body that ran, which lets a decoding failure show that its body was
// skipped.
class DispatcherTest : public ::testing::Test {
 protected:
  Runtime runtime{2, 2};
  HeadlessApp app{runtime};
  Dispatcher dispatcher{app};
  Json last_args;
  int body_runs = 0;

  void SetUp() override {
    // Bodies that record what they were given, so decoding can be checked.
    auto echo = [this](const Args& a, const CallContext&) {
      ++body_runs;
      Json out = Json::object();
      for (const char* k : {"sessionId", "data", "tool", "toolData", "cwd", "locale"})
        if (a.has(k)) out[k] = a.text(k);
      for (const char* k : {"cols", "rows"})
        if (a.has(k)) out[k] = a.u16(k);
      return Outcome::of(out);
    };
    constexpr auto T = ArgType::Text;
    constexpr auto U = ArgType::U16;
    // mird_terminal_input declares two required text keys and nothing else.
    dispatcher.add(
        CommandRow::main_thread("mird_terminal_input", {{"sessionId", T}, {"data", T}}, echo));
    dispatcher.add(CommandRow::main_thread("mird_terminal_resize",
                                           {{"sessionId", T}, {"cols", U}, {"rows", U}}, echo));
    // data is declared as bytes, so it must arrive as a JSON array of values from 0 to 255; the
    // body answers those bytes back as JSON.
    dispatcher.add(CommandRow::main_thread("save_jsdos_bundle",
                                           {{"name", T}, {"data", ArgType::Bytes}},
                                           [this](const Args& a, const CallContext&) {
                                             ++body_runs;
                                             return Outcome::of(Json(a.bytes("data")));
                                           }));
    // A third field of true marks a key as optional. The task body calls echo itself and hands its
    // Outcome to the resolver, so the task path answers in the same shape as the main-thread rows.
    dispatcher.add(
        CommandRow::task_row("mird_terminal_start",
                             {{"sessionId", T},
                              {"tool", T, true},
                              {"toolData", T, true},
                              {"cols", U},
                              {"rows", U},
                              {"themeMode", T, true},
                              {"locale", T, true},
                              {"cwd", T, true}},
                             [this, echo](Args a, CallContext c, Resolver r) { r(echo(a, c)); }));
    // This body always fails, so the test can see that a body's own error text reaches the caller
    // unchanged.
    dispatcher.add(CommandRow::task_row(
        "read_native_session", {{"filePath", T}},
        [](Args, CallContext, Resolver r) { r(Outcome::fail("Read failed: gone")); }));
    // list_drives gets a row with no body, making six rows in all; the registration test counts on
    // that number.
    dispatcher.add(CommandRow::pending("list_drives", {}, Runs::MainThread));
  }

  // The waiter is held by a shared_ptr and captured by value in resolve, so it stays alive even if
  // the answer comes after this helper has returned.
  std::shared_ptr<CallWaiter> call(const std::string& name, Json args, bool bytes_payload = false) {
    auto w = std::make_shared<CallWaiter>();
    Call c;
    c.name = name;
    c.args = std::move(args);
    c.bytes_payload = bytes_payload;
    c.resolve = [w](Outcome o) { w->resolver()(std::move(o)); };
    handled = dispatcher.dispatch(std::move(c));
    return w;
  }
  // Holds what dispatch returned for the latest call; false means no row has that name.
  bool handled = false;
};

// dispatch reports false for a name with no row; the wording of the not-found text is checked on
// its own through not_found_text.
TEST_F(DispatcherTest, UnknownCommandIsNotHandled) {
  auto w = call("get_git_status", Json::object());
  EXPECT_FALSE(handled);
  EXPECT_EQ(Dispatcher::not_found_text("get_git_status"), "Command get_git_status not found");
}

struct DecodeCase {
  const char* command;
  const char* args;
  const char* error;  // nullptr: accepted
};

// Each error starts with "invalid args `<key>` for command `<name>`: " and then gives the reason,
// showing the rejected JSON after its type. 70000 and -1 fall outside u16, while 65535 and 0 are
// its bounds and pass. Keys the row does not declare, such as extra, are ignored, and a bytes key
// refuses both 256 and a base64 string.
TEST_F(DispatcherTest, DecodingRulesAndTexts) {
  const DecodeCase cases[] = {
      {"mird_terminal_input", R"({"sessionId":"a"})",
       "invalid args `data` for command `mird_terminal_input`: command mird_terminal_input missing "
       "required key data"},
      {"mird_terminal_input", R"({"sessionId":"a","data":null})",
       "invalid args `data` for command `mird_terminal_input`: invalid type: null, expected a "
       "string"},
      {"mird_terminal_input", R"({"sessionId":5,"data":"x"})",
       "invalid args `sessionId` for command `mird_terminal_input`: invalid type: integer `5`, "
       "expected "
       "a string"},
      {"mird_terminal_resize", R"({"sessionId":"a","cols":70000,"rows":24})",
       "invalid args `cols` for command `mird_terminal_resize`: invalid value: integer `70000`, "
       "expected u16"},
      {"mird_terminal_resize", R"({"sessionId":"a","cols":-1,"rows":24})",
       "invalid args `cols` for command `mird_terminal_resize`: invalid value: integer `-1`, "
       "expected "
       "u16"},
      {"mird_terminal_resize", R"({"sessionId":"a","cols":1.5,"rows":24})",
       "invalid args `cols` for command `mird_terminal_resize`: invalid type: floating point "
       "`1.5`, "
       "expected u16"},
      {"mird_terminal_resize", R"({"sessionId":"a","cols":"80","rows":24})",
       "invalid args `cols` for command `mird_terminal_resize`: invalid type: string \"80\", "
       "expected "
       "u16"},
      {"mird_terminal_resize", R"({"sessionId":"a","cols":65535,"rows":0,"extra":true})", nullptr},
      {"save_jsdos_bundle", R"({"name":"g","data":[1,2,256]})",
       "invalid args `data` for command `save_jsdos_bundle`: invalid value: integer `256`, "
       "expected "
       "u8"},
      {"save_jsdos_bundle", R"({"name":"g","data":"AAE="})",
       "invalid args `data` for command `save_jsdos_bundle`: invalid type: string \"AAE=\", "
       "expected a "
       "sequence"},
      {"save_jsdos_bundle", R"({"name":"g","data":[0,255]})", nullptr},
  };
  // Every case must reach a row and get an answer. A rejected case must leave body_runs as it was,
  // and an accepted one must raise it by exactly one.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    int before = body_runs;
    auto w = call(c.command, Json::parse(c.args));
    ASSERT_TRUE(handled);
    ASSERT_TRUE(w->wait());
    if (c.error) {
      EXPECT_FALSE(*w->ok);
      EXPECT_EQ(w->error, c.error);
      EXPECT_EQ(body_runs, before) << "the body must not run";
    } else {
      EXPECT_TRUE(*w->ok) << w->error;
      EXPECT_EQ(body_runs, before + 1);
    }
  }
}

// A bytes-payload call carries no keys at all, so the row's first declared key, sessionId, is the
// one reported.
TEST_F(DispatcherTest, BytesPayloadIsRefusedForCommandsWithArguments) {
  auto w = call("mird_terminal_input", Json::object(), /*bytes_payload=*/true);
  ASSERT_TRUE(w->wait());
  EXPECT_EQ(
      w->error,
      "invalid args `sessionId` for command `mird_terminal_input`: command mird_terminal_input "
      "expected a value for key sessionId but the IPC call used a bytes payload");
}

// An optional key sent as null is treated like one left out, so echo returns neither toolData nor
// cwd.
TEST_F(DispatcherTest, OptionalArgumentsMissingOrNullAreAbsent) {
  auto w = call("mird_terminal_start",
                Json::parse(R"({"sessionId":"t","toolData":null,"cols":80,"rows":24})"));
  ASSERT_TRUE(w->wait());
  ASSERT_TRUE(*w->ok) << w->error;
  EXPECT_FALSE(w->value.contains("toolData"));
  EXPECT_FALSE(w->value.contains("cwd"));
  EXPECT_EQ(w->value["cols"], 80);
}

// handled is true even though sessionId is missing: a task row is accepted first, and the decoding
// error arrives later through the resolver.
TEST_F(DispatcherTest, TaskCommandIsAcceptedAtOnceAndRejectedByItsTask) {
  auto w = call("mird_terminal_start", Json::parse(R"({"cols":80,"rows":24})"));
  EXPECT_TRUE(handled);
  ASSERT_TRUE(w->wait());
  EXPECT_EQ(
      w->error,
      "invalid args `sessionId` for command `mird_terminal_start`: command mird_terminal_start "
      "missing required key sessionId");
}

// The body's failure text comes back as it was given, and a row with no body answers with
// unavailable_text for its name.
TEST_F(DispatcherTest, BodyErrorsPassThroughAndUnbuiltCommandsSaySo) {
  auto w = call("read_native_session", Json::parse(R"({"filePath":"/x"})"));
  ASSERT_TRUE(w->wait());
  EXPECT_EQ(w->error, "Read failed: gone");

  auto u = call("list_drives", Json::object());
  ASSERT_TRUE(u->wait());
  EXPECT_FALSE(*u->ok);
  EXPECT_EQ(u->error, unavailable_text("list_drives"));
}

// A row is registered once, and its body matches its thread kind: a slip
// fails at start-up instead of answering "not available" at run time.
TEST_F(DispatcherTest, RejectsSecondRowsAndBodiesOfTheOtherThreadKind) {
  // These are the two body shapes: a main-thread body returns its Outcome, while a task body takes
  // its arguments by value and answers through the Resolver.
  auto sync_body = [](const Args&, const CallContext&) { return Outcome::null(); };
  auto task_body = [](Args, CallContext, Resolver r) { r(Outcome::null()); };
  EXPECT_THROW(dispatcher.add(CommandRow::main_thread("mird_terminal_input", {}, sync_body)),
               std::logic_error);
  EXPECT_THROW(dispatcher.add(CommandRow::pending("list_drives", {}, Runs::MainThread)),
               std::logic_error);
  // A row built by one factory but with its runs field switched to the other kind is refused by
  // add.
  CommandRow task_claiming_main = CommandRow::task_row("fs_delete", {}, task_body);
  task_claiming_main.runs = Runs::MainThread;
  EXPECT_THROW(dispatcher.add(task_claiming_main), std::logic_error);
  CommandRow main_claiming_task = CommandRow::main_thread("fs_rename", {}, sync_body);
  main_claiming_task.runs = Runs::Task;
  EXPECT_THROW(dispatcher.add(main_claiming_task), std::logic_error);
  // None of the refused rows was registered.
  EXPECT_EQ(dispatcher.rows().size(), 6u);
  // The refused fs_delete row left no trace, so dispatch does not know that name.
  call("fs_delete", Json::object());
  EXPECT_FALSE(handled);
}

// A window whose calls are recorded, standing in for a GTK window.
class FakeWindow final : public WindowHandle {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  bool minimize() override { return log("minimize"), false; }  // a refusing window manager
  // The toggle in window_maximize reads this flag, so the fake must report it for the toggle to
  // work.
  std::optional<bool> is_maximized() override { return maximized; }
  // Each action records its name in calls and then returns true, except minimize. maximize and
  // unmaximize flip maximized, and show sets visible.
  bool maximize() override { return log("maximize"), maximized = true, true; }
  bool unmaximize() override { return log("unmaximize"), maximized = false, true; }
  bool close() override { return log("close"), true; }
  std::optional<bool> is_visible() override { return visible; }
  bool show() override { return log("show"), visible = true, true; }
  bool unminimize() override { return log("unminimize"), true; }
  bool focus() override { return log("focus"), true; }
  std::vector<std::string> calls;
  bool maximized = false, visible = false;

 private:
  void log(const char* what) { calls.push_back(what); }
  std::string label_;
};

TEST_F(DispatcherTest, WindowCommands) {
  register_window_commands(dispatcher);
  auto main = std::make_shared<FakeWindow>("main");
  auto other = std::make_shared<FakeWindow>("detached-1");
  app.windows["main"] = main;
  app.windows["detached-1"] = other;

  // Dispatches a call as if it came from win, waits for the answer, and returns its ok flag and
  // value.
  auto from = [&](const std::string& name, std::shared_ptr<WindowHandle> win) {
    CallWaiter w;
    Call c;
    c.name = name;
    c.window = std::move(win);
    c.resolve = w.resolver();
    EXPECT_TRUE(dispatcher.dispatch(std::move(c)));
    EXPECT_TRUE(w.wait());
    return std::make_pair(*w.ok, w.value);
  };

  // window_minimize answers ok with null even though FakeWindow::minimize returned false.
  EXPECT_EQ(from("window_minimize", main), std::make_pair(true, Json(nullptr)));
  // window_maximize toggles: the first call maximizes, and the second, finding the window
  // maximized, unmaximizes it.
  from("window_maximize", main);
  EXPECT_TRUE(main->maximized);
  from("window_maximize", main);
  EXPECT_FALSE(main->maximized);

  from("show_main_window", other);  // any window may reveal "main"
  // The last call on main is focus, and visible is set, which only show does.
  EXPECT_EQ(main->calls.back(), "focus");
  EXPECT_TRUE(main->visible);

  // Closing a window other than main closes only that window. Closing main also records exit code
  // 0 in app.exit_codes.
  from("window_close", other);
  EXPECT_EQ(other->calls.back(), "close");
  EXPECT_TRUE(app.exit_codes.empty());
  from("window_close", main);
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});

  // Without a calling window the window commands cannot run.
  CallWaiter w;
  Call c;
  c.name = "window_minimize";
  c.resolve = w.resolver();
  dispatcher.dispatch(std::move(c));
  ASSERT_TRUE(w.wait());
  EXPECT_FALSE(*w.ok);

  // With no windows registered at all, show_main_window still answers ok with null.
  app.windows.clear();
  EXPECT_EQ(from("show_main_window", nullptr), std::make_pair(true, Json(nullptr)));
}

}  // namespace
}  // namespace zorvik
