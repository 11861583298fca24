#include "platform/async/compute_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "loop.hpp"

using boost::asio::awaitable;
using ombrel::async::ComputePool;
using ombrel::async::parallel_for;
using ombrel::async::run_on_compute_pool;
using ombrel::async::testing::run_loop;

namespace {

struct FitFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Lets `n` callers meet: each arrive() returns true once all n have arrived, false after 20 s.
class Rendezvous {
  public:
    explicit Rendezvous(int n) : left_(n) {}
    bool arrive() {
        std::unique_lock lock(mutex_);
        if (--left_ == 0) met_.notify_all();
        return met_.wait_for(lock, std::chrono::seconds(20), [&] { return left_ <= 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable met_;
    int left_;
};

// Keeps every thread of a pool busy from construction to destruction.
class Hold {
  public:
    explicit Hold(ComputePool& pool) : rendezvous_(static_cast<int>(pool.thread_count()) + 1) {
        for (std::size_t t = 0; t < pool.thread_count(); ++t)
            held_.push_back(std::async(std::launch::async, [this, &pool] {
                boost::asio::io_context io;
                run_loop(io, [&]() -> awaitable<void> {
                    co_await run_on_compute_pool(pool, [this] {
                        rendezvous_.arrive();
                        release_.wait();
                    });
                }());
            }));
        rendezvous_.arrive();  // every pool thread has started its held work
    }
    ~Hold() {
        promise_.set_value();
        for (auto& h : held_) h.get();
    }

  private:
    Rendezvous rendezvous_;
    std::promise<void> promise_;
    std::shared_future<void> release_ = promise_.get_future().share();
    std::vector<std::future<void>> held_;
};

}  // namespace

TEST(ComputePool, RunsOffTheLoopAndResumesOnIt) {
    boost::asio::io_context io;
    ComputePool pool(2);
    auto loop_thread = std::this_thread::get_id();
    std::thread::id worker, resumed;
    int result = run_loop(io, [&]() -> awaitable<int> {
        int r = co_await run_on_compute_pool(pool, [&] {
            worker = std::this_thread::get_id();
            return 6 * 7;
        });
        resumed = std::this_thread::get_id();
        co_return r;
    }());
    EXPECT_EQ(result, 42);
    EXPECT_NE(worker, loop_thread);
    EXPECT_EQ(resumed, loop_thread);
}

TEST(ComputePool, ExceptionReachesTheAwaitingCoroutine) {
    boost::asio::io_context io;
    ComputePool pool(1);
    std::string caught;
    run_loop(io, [&]() -> awaitable<void> {
        try {
            co_await run_on_compute_pool(pool, []() -> double { throw FitFailed("singular"); });
        } catch (const FitFailed& e) {
            caught = e.what();
        }
    }());
    EXPECT_EQ(caught, "singular");
}

TEST(ComputePool, LoopKeepsServingWhileWorkRuns) {
    boost::asio::io_context io;
    ComputePool pool(1);
    std::promise<void> loop_ran;
    auto signal = loop_ran.get_future();
    bool seen = run_loop(io, [&]() -> awaitable<bool> {
        // The work only finishes early if the loop gets to run the posted handler meanwhile.
        boost::asio::post(io, [&] { loop_ran.set_value(); });
        co_return co_await run_on_compute_pool(pool, [&] {
            return signal.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        });
    }());
    EXPECT_TRUE(seen);
}

TEST(ComputePool, MoveOnlyWorkAndManyWaitersOnFewThreads) {
    boost::asio::io_context io;
    ComputePool pool(2);
    std::vector<int> results(64, -1);
    for (int i = 0; i < 64; ++i) {
        boost::asio::co_spawn(
            io,
            [&, i]() -> awaitable<void> {
                // Named first: GCC 12 destroys a capturing lambda temporary twice when it
                // appears inside a co_await expression.
                auto work = [owned = std::make_unique<int>(i)] {
                    return std::make_unique<int>(*owned * 2);
                };
                auto p = co_await run_on_compute_pool(pool, std::move(work));
                results[static_cast<std::size_t>(i)] = *p;
            },
            boost::asio::detached);
    }
    io.run();
    for (int i = 0; i < 64; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], 2 * i);
}

TEST(ComputePool, ProcessWidePoolHasAtLeastTwoThreads) {
    EXPECT_GE(ombrel::async::compute_pool().thread_count(), 2u);
    EXPECT_EQ(&ombrel::async::compute_pool(), &ombrel::async::compute_pool());
}

TEST(ParallelFor, CallsEveryIndexOnceOnSeveralThreads) {
    ComputePool pool(3);
    std::vector<std::atomic<int>> calls(1000);
    parallel_for(pool, calls.size(), [&](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], 1) << i;

    // Four calls that each wait for all four: only met when they run at the same time.
    Rendezvous all(4);
    std::atomic<int> met = 0;
    parallel_for(pool, 4, [&](std::size_t) { met += all.arrive(); });
    EXPECT_EQ(met, 4);
    parallel_for(pool, 0, [](std::size_t) { FAIL() << "nothing to call"; });
}

// Called from the pool's own threads while all of them are taken: the callers do the work
// themselves, so nothing waits for queued help that cannot start.
TEST(ParallelFor, NestedOnABusyPoolFinishes) {
    boost::asio::io_context io;
    ComputePool pool(2);
    std::atomic<int> sum = 0;
    for (int task = 0; task < 4; ++task)
        boost::asio::co_spawn(
            io,
            [&]() -> awaitable<void> {
                co_await run_on_compute_pool(pool, [&] {
                    parallel_for(pool, 8, [&](std::size_t i) {
                        parallel_for(pool, 8,
                                     [&](std::size_t j) { sum += static_cast<int>(i * 8 + j); });
                    });
                });
            },
            boost::asio::detached);
    io.run();
    EXPECT_EQ(sum, 4 * (63 * 64 / 2));

    // The pool's only thread is held until parallel_for has returned: the caller does it all.
    ComputePool single(1);
    {
        Hold hold(single);
        std::vector<int> done(50, 0);
        parallel_for(single, done.size(), [&](std::size_t i) { done[i] = 1; });
        EXPECT_EQ(std::count(done.begin(), done.end(), 1), 50);
    }
}

TEST(ParallelFor, TheFirstFailureIsRethrownAndLaterIndicesAreSkipped) {
    ComputePool pool(1);
    Hold hold(pool);  // the calls run in index order on this thread
    std::vector<std::size_t> called;
    try {
        parallel_for(pool, 10, [&](std::size_t i) {
            called.push_back(i);
            if (i == 2) throw FitFailed("singular");
        });
        ADD_FAILURE() << "no exception";
    } catch (const FitFailed& e) {
        EXPECT_STREQ(e.what(), "singular");
    }
    EXPECT_EQ(called, (std::vector<std::size_t>{0, 1, 2}));
}
