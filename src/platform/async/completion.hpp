#pragma once
// A one-shot completion on the event loop: pending until it is marked done or failed, after
// which every wait returns at once (without suspending) or rethrows the failure.
// Not thread-safe: mark and wait on the loop that owns the waiting coroutines.
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <memory>

namespace ombrel::async {

class Completion {
  public:
    Completion();
    ~Completion();
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    bool done() const;
    bool failed() const;
    std::exception_ptr error() const;

    // Mark the outcome and wake the waiters. The first mark counts; later ones are ignored.
    void set_done();
    void set_failed(std::exception_ptr error);

    // Waits until marked; rethrows the failure's exception. A wait that is cancelled through
    // its coroutine throws operation_aborted and leaves the completion as it was.
    boost::asio::awaitable<void> wait();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel::async
