#pragma once
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace zorvik {

// The asynchronous runtime: an io_context run by a few threads (asynchronous
// commands, the hook server, timers), a single-threaded io_context for the MCP
// endpoints, and a pool for blocking work (terminal start, history scan, port
// probe, MCP tool bodies). It lives
// as long as the process; work posted to it must catch its own exceptions, but
// anything that escapes is logged, never fatal.
class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 0, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();
  boost::asio::thread_pool& blocking_pool();
  // The MCP endpoints' own context, run by exactly one thread: their
  // connections need no strands and a request never crosses threads on its
  // way through the transport.
  boost::asio::io_context& mcp_io();

  // Runs `fn` on a runtime thread.
  void post(std::function<void()> fn);
  // Runs `fn` on the blocking pool.
  void post_blocking(std::function<void()> fn);

  // Stops the threads and waits for them (tests only; the program never stops it).
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvik
