#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace zorvik {

// An asynchronous mutex built on a one-slot channel: holding the lock means
// having put the token into the channel. `lock()` suspends the coroutine (not
// the thread) until the lock is free; the returned guard releases it on every
// path, cancellation included.
class AsyncMutex {
 public:
  // The concurrent variant: the runtime runs several threads.
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = o.m_;
        o.m_ = nullptr;
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_) {
        m_->unlock();
        m_ = nullptr;
      }
    }
    bool owns() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  explicit AsyncMutex(boost::asio::io_context& io) : ch_(io, 1) {}

  boost::asio::awaitable<Guard> lock() {
    co_await ch_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
    co_return Guard(this);
  }

  // Non-blocking attempt.
  Guard try_lock() {
    if (ch_.try_send(boost::system::error_code{})) return Guard(this);
    return Guard();
  }

 private:
  void unlock() {
    ch_.try_receive([](boost::system::error_code) {});
  }
  Channel ch_;
};

}  // namespace zorvik
