// The one-shot completion: its state, its waiters and how they are woken.
#include "platform/async/completion.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/async/waiter_list.hpp"

namespace ombrel::async {

// One-shot state that coroutines wait on: the first mark, done or failed, fixes the outcome and
// wakes everyone parked in wait(). A wait that comes later finds the mark and skips parking. There
// is no locking, so marks and waits must share one thread.
struct Completion::Impl {
    bool done = false;
    std::exception_ptr error;
    detail::WaiterList waiters;
};

Completion::Completion() : impl_(std::make_unique<Impl>()) {}
Completion::~Completion() = default;

bool Completion::done() const {
    return impl_->done;
}
// A null error passed to set_failed() counts as success: this stays false and wait() returns
// normally.
bool Completion::failed() const {
    return impl_->done && impl_->error;
}
std::exception_ptr Completion::error() const {
    return impl_->error;
}

void Completion::set_done() {
    if (impl_->done) return;
    impl_->done = true;
    impl_->waiters.wake_all();
}

void Completion::set_failed(std::exception_ptr error) {
    if (impl_->done) return;
    impl_->done = true;
    impl_->error = std::move(error);
    // Woken last, so a resumed wait() finds the error already stored.
    impl_->waiters.wake_all();
}

boost::asio::awaitable<void> Completion::wait() {
    if (!impl_->done) {
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                             void(boost::system::error_code)>(
            [this](auto handler) {
                // Coroutine handlers carry their own executor; the fallback is never used.
                impl_->waiters.add(std::move(handler), boost::asio::system_executor());
            },
            boost::asio::use_awaitable);
    }
    // Reached by woken and late waits alike, and each rethrows the same stored exception.
    if (impl_->error) std::rethrow_exception(impl_->error);
}

}  // namespace ombrel::async
