// The compute pool's threads and the hand-back of results to the event loop.
#include "platform/async/compute_pool.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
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

void ComputePool::post(std::function<void()> task) {
    boost::asio::post(impl_->pool, std::move(task));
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

namespace {

// Shared by the caller and the helpers it posts. A helper that starts after every index has
// been taken finds nothing to do and never touches `body`, which lives in the caller's frame.
struct ParallelFor {
    ParallelFor(std::size_t count, const std::function<void(std::size_t)>& body)
        : count(count), body(&body) {}

    void work() {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            if (!failed.load(std::memory_order_relaxed)) {
                try {
                    (*body)(i);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!error) error = std::current_exception();
                    failed.store(true, std::memory_order_relaxed);
                }
            }
            std::lock_guard lock(mutex);
            if (++finished == count) all_finished.notify_all();
        }
    }

    const std::size_t count;
    const std::function<void(std::size_t)>* const body;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable all_finished;
    std::size_t finished = 0;
    std::exception_ptr error;
};

}  // namespace

void parallel_for(ComputePool& pool, std::size_t count,
                  const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    auto state = std::make_shared<ParallelFor>(count, body);
    const std::size_t helpers = std::min(count - 1, pool.impl_->threads);
    for (std::size_t h = 0; h < helpers; ++h)
        boost::asio::post(pool.impl_->pool, [state] { state->work(); });
    state->work();
    std::unique_lock lock(state->mutex);
    state->all_finished.wait(lock, [&] { return state->finished == count; });
    if (state->error) std::rethrow_exception(state->error);
}

}  // namespace ombrel::async
