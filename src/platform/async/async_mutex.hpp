#pragma once
// An asynchronous lock for coroutines on one event loop. A coroutine that finds it held is
// parked (the loop keeps running) and gets it in arrival order. Not thread-safe: every user
// runs on the same loop.
//
//   auto guard = co_await mutex.scoped_lock();   // released when guard goes out of scope
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <utility>

namespace ombrel::async {

class AsyncMutex {
  public:
    // Owns the lock until destroyed, moved from or unlock()ed.
    class Guard {
      public:
        Guard() = default;
        explicit Guard(AsyncMutex& m) : mutex_(&m) {}
        Guard(Guard&& o) noexcept : mutex_(o.mutex_) { o.mutex_ = nullptr; }
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                mutex_ = o.mutex_;
                o.mutex_ = nullptr;
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock() {
            if (mutex_) std::exchange(mutex_, nullptr)->unlock();
        }
        bool owns_lock() const { return mutex_ != nullptr; }

      private:
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex();
    ~AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Takes the lock if it is free, without waiting.
    bool try_lock();
    // Waits for the lock. Cancelling the waiting coroutine throws operation_aborted there and
    // the lock is not taken.
    boost::asio::awaitable<void> lock();
    boost::asio::awaitable<Guard> scoped_lock();
    // Hands the lock to the oldest waiter, or frees it.
    void unlock();

    bool locked() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel::async
