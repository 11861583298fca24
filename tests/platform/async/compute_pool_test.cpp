#include "platform/async/compute_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "loop.hpp"

using boost::asio::awaitable;
using ombrel::async::ComputePool;
using ombrel::async::run_on_compute_pool;
using ombrel::async::testing::run_loop;

namespace {

struct FitFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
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
