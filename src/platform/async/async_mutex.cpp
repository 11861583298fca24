// The asynchronous lock: taking, queueing and handing over to the next waiter.
#include "platform/async/async_mutex.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/async/waiter_list.hpp"

namespace ombrel::async {

struct AsyncMutex::Impl {
    bool locked = false;
    detail::WaiterList waiters;
};

AsyncMutex::AsyncMutex() : impl_(std::make_unique<Impl>()) {}
AsyncMutex::~AsyncMutex() = default;

bool AsyncMutex::try_lock() {
    if (impl_->locked) return false;
    impl_->locked = true;
    return true;
}

boost::asio::awaitable<void> AsyncMutex::lock() {
    if (try_lock()) co_return;
    // Woken by unlock() with the lock already passed on to us, so nobody can slip in between.
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                         void(boost::system::error_code)>(
        [this](auto handler) {
            // Coroutine handlers carry their own executor; the fallback is never used.
            impl_->waiters.add(std::move(handler), boost::asio::system_executor());
        },
        boost::asio::use_awaitable);
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::scoped_lock() {
    co_await lock();
    co_return Guard(*this);
}

void AsyncMutex::unlock() {
    if (!impl_->waiters.wake_one()) impl_->locked = false;
}

bool AsyncMutex::locked() const {
    return impl_->locked;
}

}  // namespace ombrel::async
