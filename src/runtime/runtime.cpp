/*
 * Owns two io_contexts, each held open by a work guard so that run() does not return while idle, a
 * thread pool for blocking work, and the threads that run the contexts. The constructor starts
 * every thread. shutdown releases the guards, stops both contexts, joins their threads and then
 * stops and joins the pool. post and post_blocking wrap asio::post; post_blocking also catches and
 * logs what a job throws.
 */
#include "runtime/runtime.hpp"

#include <boost/asio.hpp>
#include <thread>
#include <vector>

#include "common/log.hpp"

namespace asio = boost::asio;

namespace zorvik {

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  // A concurrency hint of 1, matching the single thread started for it in the constructor.
  asio::io_context mcp_io{1};
  asio::executor_work_guard<asio::io_context::executor_type> mcp_guard{mcp_io.get_executor()};
  asio::thread_pool pool;
  std::vector<std::thread> threads;
  explicit Impl(unsigned blocking) : pool(blocking) {}
};

namespace {

// Runs `io` until it is stopped; a task's exception is logged, never fatal.
void run_logged(asio::io_context& io) {
  // After an exception escapes run(), run is entered again, so one failing handler does not end
  // the thread. The loop leaves only when run returns normally, that is, once the context is
  // stopped.
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      log_line("[runtime]", std::string("task failed: ") + e.what());
    } catch (...) {
      log_line("[runtime]", "task failed with an unknown exception");
    }
  }
}

}  // namespace

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(blocking_threads ? blocking_threads : 8)) {
  if (io_threads == 0) {
    unsigned hw = std::thread::hardware_concurrency();
    // Clamps the thread count to between 2 and 4: 1 core gives 2, 8 cores give 4, and an unknown
    // count (0) gives 2.
    io_threads = hw < 2 ? 2 : (hw > 4 ? 4 : hw);
  }
  for (unsigned i = 0; i < io_threads; ++i)
    impl_->threads.emplace_back([this] { run_logged(impl_->io); });
  impl_->threads.emplace_back([this] { run_logged(impl_->mcp_io); });
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  if (!impl_) return;
  // Dropping the guards lets each run() end once its work is gone; stop() then ends it at once.
  impl_->guard.reset();
  impl_->mcp_guard.reset();
  impl_->io.stop();
  impl_->mcp_io.stop();
  // The context threads are joined before the pool is stopped and joined.
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->threads.clear();
  impl_->pool.stop();
  impl_->pool.join();
}

asio::io_context& Runtime::io() {
  return impl_->io;
}
asio::thread_pool& Runtime::blocking_pool() {
  return impl_->pool;
}
asio::io_context& Runtime::mcp_io() {
  return impl_->mcp_io;
}

void Runtime::post(std::function<void()> fn) {
  asio::post(impl_->io, std::move(fn));
}

void Runtime::post_blocking(std::function<void()> fn) {
  asio::post(impl_->pool, [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      log_line("[runtime]", std::string("blocking task failed: ") + e.what());
    } catch (...) {
      log_line("[runtime]", "blocking task failed with an unknown exception");
    }
  });
}

}  // namespace zorvik
