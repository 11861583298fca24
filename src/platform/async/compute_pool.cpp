#include "platform/async/compute_pool.hpp"

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

namespace ombrel::async {

struct ComputePool::Impl {
    explicit Impl(std::size_t n) : threads(n), pool(n) {}
    std::size_t threads;
    boost::asio::thread_pool pool;
};

ComputePool::ComputePool(std::size_t threads)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(threads, 1))) {}

ComputePool::~ComputePool() {
    impl_->pool.stop();
    impl_->pool.join();
}

std::size_t ComputePool::thread_count() const {
    return impl_->threads;
}

ComputePool& compute_pool() {
    static ComputePool* pool =
        new ComputePool(std::max<std::size_t>(std::thread::hardware_concurrency(), 2));
    return *pool;
}

boost::asio::awaitable<void> run_erased(ComputePool& pool, std::function<void()> work) {
    auto initiate = [&pool](auto handler, std::function<void()> work) {
        // The guard keeps the caller's loop from running out of work while the pool computes.
        auto home = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        boost::asio::post(pool.impl_->pool, [handler = std::move(handler), work = std::move(work),
                                             home = std::move(home)]() mutable {
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            auto ex = home.get_executor();
            boost::asio::post(
                ex, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
            home.reset();
        });
    };
    // A non-null exception_ptr in the completion is rethrown in the awaiting coroutine.
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                         void(std::exception_ptr)>(
        initiate, boost::asio::use_awaitable, std::move(work));
}

}  // namespace ombrel::async
