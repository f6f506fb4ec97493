/*
 * Tests the coroutine mutex and the runtime's blocking pool. The mutex tests check that only one
 * coroutine holds the lock at a time, and that the guard releases the lock on normal exit, when an
 * exception is thrown and when a waiter is cancelled. The last test checks that a task that throws
 * does not stop later tasks on the blocking pool.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <future>

#include "runtime/async_mutex.hpp"

namespace asio = boost::asio;

namespace zorvik {
namespace {

TEST(AsyncMutex, SerialisesCoroutinesWithoutBlockingThreads) {
  Runtime rt(2, 2);
  AsyncMutex mutex(rt.io());
  // inside counts the coroutines holding the lock right now. max_inside records its peak, which
  // must stay at 1.
  int inside = 0, max_inside = 0, done = 0;
  // A plain std::mutex guards the counters, because the runtime may resume the coroutines on
  // different threads.
  std::mutex counters;
  std::promise<void> all_done;
  constexpr int kTasks = 20;
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        rt.io(),
        [&]() -> asio::awaitable<void> {
          // The guard lives until the coroutine ends, so the lock covers the timer wait too.
          auto guard = co_await mutex.lock();
          {
            std::lock_guard l(counters);
            max_inside = std::max(max_inside, ++inside);
          }
          // Suspend while holding the lock so that others must wait for it.
          asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
          co_await t.async_wait(asio::use_awaitable);
          std::lock_guard l(counters);
          --inside;
          if (++done == kTasks) all_done.set_value();
        },
        asio::detached);
  }
  all_done.get_future().wait();
  EXPECT_EQ(max_inside, 1);
  EXPECT_EQ(done, kTasks);
}

TEST(AsyncMutex, GuardReleasesOnEveryPath) {
  Runtime rt(1, 1);
  AsyncMutex mutex(rt.io());
  {
    auto g = mutex.try_lock();
    EXPECT_TRUE(g.owns());
    // try_lock does not wait. While g holds the lock, it returns a guard that does not own it.
    EXPECT_FALSE(mutex.try_lock().owns());
  }
  EXPECT_TRUE(mutex.try_lock().owns()) << "released by the guard's destructor";

  // A coroutine that throws while holding the lock still releases it.
  std::promise<void> failed;
  asio::co_spawn(
      rt.io(),
      [&]() -> asio::awaitable<void> {
        auto g = co_await mutex.lock();
        // Stack unwinding destroys g, which frees the lock before the completion handler gets the
        // exception.
        throw std::runtime_error("boom");
      },
      [&](std::exception_ptr) { failed.set_value(); });
  failed.get_future().wait();
  EXPECT_TRUE(mutex.try_lock().owns());

  // A waiter that is cancelled never takes the lock.
  auto held = mutex.try_lock();
  asio::cancellation_signal cancel;
  std::promise<bool> outcome;
  asio::co_spawn(
      rt.io(),
      [&]() -> asio::awaitable<void> {
        auto g = co_await mutex.lock();
        outcome.set_value(true);
      },
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
        if (e) outcome.set_value(false);
      }));
  // Emitting from a posted handler runs the signal on the runtime's io context instead of on the
  // test thread.
  asio::post(rt.io(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_FALSE(outcome.get_future().get());
  // The lock is freed explicitly. The next try_lock succeeds only if the cancelled waiter did not
  // take the lock or block it.
  held.release();
  EXPECT_TRUE(mutex.try_lock().owns());
}

TEST(Runtime, BlockingPoolSurvivesThrowingWork) {
  Runtime rt(1, 2);
  std::promise<int> p;
  // The thrown exception must not end the pool. The second task still has to run and deliver 42.
  rt.post_blocking([] { throw std::runtime_error("ignored"); });
  rt.post_blocking([&] { p.set_value(42); });
  EXPECT_EQ(p.get_future().get(), 42);
}

}  // namespace
}  // namespace zorvik
