#pragma once
// Coroutine helpers shared by the MCP transport and the pane tools: moving a
// function to the blocking pool and back, and a cancellable per-request sleep.
// Included only by the MCP server's own sources (Asio is heavy).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace zorvik {

// What came back from the blocking pool: the function's value, or the text of
// whatever it threw (the "join" failure of that piece of work).
template <class T>
struct BlockingOutcome {
  std::optional<T> value;
  std::string join_error;
};

// Runs `fn` on `pool` and resumes the awaiting coroutine on its own executor.
// The coroutine's thread is never blocked.
//
// Not a coroutine itself, and meant to be called in a statement of its own:
//   auto op = run_blocking(pool, [captures] { ... });
//   auto result = co_await std::move(op);
// g++ 12 frees the captures of a lambda written inside a co_await expression
// twice, so a capturing lambda never appears in one.
template <class F>
auto run_blocking(boost::asio::thread_pool& pool, F fn)
    -> boost::asio::awaitable<BlockingOutcome<std::invoke_result_t<F&>>> {
  namespace asio = boost::asio;
  using T = std::invoke_result_t<F&>;
  using Out = BlockingOutcome<T>;
  auto init = [&pool](auto handler, F work_fn) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(pool, [handler = std::move(handler), work_fn = std::move(work_fn),
                      work = std::move(work)]() mutable {
      Out out;
      try {
        out.value.emplace(work_fn());
      } catch (const std::exception& e) {
        out.join_error = e.what();
      } catch (...) {
        out.join_error = "unknown failure";
      }
      auto ex = work.get_executor();
      asio::post(ex, [handler = std::move(handler), out = std::move(out)]() mutable {
        std::move(handler)(std::move(out));
      });
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Out)>(init, asio::use_awaitable,
                                                                        std::move(fn));
}

// The cancellation handle of one MCP request (or of a session's standalone
// event stream). It lives on one executor (the connection's strand); `cancel`
// may be called from any thread and wakes a pending `sleep`.
class RequestControl : public std::enable_shared_from_this<RequestControl> {
 public:
  explicit RequestControl(const boost::asio::any_io_executor& ex) : timer_(ex) {}

  // Sleeps for `d`; false when the request was cancelled before or during it.
  // Call from the control's executor only.
  boost::asio::awaitable<bool> sleep(std::chrono::milliseconds d) {
    if (cancelled_) co_return false;
    timer_.expires_after(d);
    boost::system::error_code ec;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return !cancelled_;
  }

  // Read on the control's executor only.
  bool cancelled() const { return cancelled_; }

  // Ends a pending `sleep` early without cancelling the request: the
  // sleeper looks again at what it waits for. May be called from any thread.
  void wake() {
    boost::asio::post(timer_.get_executor(), [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->timer_.cancel();
    });
  }

  void cancel() {
    boost::asio::post(timer_.get_executor(), [self = shared_from_this()] {
      self->cancelled_ = true;
      self->timer_.cancel();
    });
  }

 private:
  boost::asio::steady_timer timer_;
  bool cancelled_ = false;
};

}  // namespace zorvik
