#include "platform/async/ordered_blocks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "loop.hpp"

using boost::asio::awaitable;
using ombrel::async::ComputePool;
using ombrel::async::OrderedBlocks;
using ombrel::async::Piece;
using ombrel::async::testing::run_loop;
using namespace boost::asio::experimental::awaitable_operators;

// Pieces come in order whatever order the threads finish them in, and no more are started than
// the window admits beyond those taken: checked between calls, while the consumer holds off.
TEST(OrderedBlocks, PiecesInOrderWithinTheWindow) {
    const struct {
        std::size_t count, window;
    } cases[] = {{0, 3}, {1, 1}, {2, 1}, {10, 3}, {7, 20}, {64, 4}};
    ComputePool pool(4);
    for (const auto& c : cases) {
        boost::asio::io_context io;
        std::atomic<std::size_t> started{0};
        OrderedBlocks blocks(pool, c.count, c.window, [&](std::size_t i) {
            ++started;
            // Later pieces finish first now and then.
            std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 5 * 100));
            return "piece " + std::to_string(i);
        });
        std::size_t worst_excess = 0;
        const auto all = run_loop(io, [&]() -> awaitable<std::vector<std::string>> {
            std::vector<std::string> got;
            for (;;) {
                std::vector<Piece> pieces = co_await blocks.next();
                if (pieces.empty()) co_return got;
                for (const Piece& p : pieces) got.push_back(*p);
                std::this_thread::sleep_for(std::chrono::microseconds(300));  // a slow client
                if (started > got.size() + c.window)
                    worst_excess = std::max(worst_excess, started - got.size() - c.window);
            }
        }());
        ASSERT_EQ(all.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(all[i], "piece " + std::to_string(i));
        EXPECT_EQ(worst_excess, 0u) << c.count << " pieces, window " << c.window;
        EXPECT_EQ(started.load(), c.count);
    }
}

// The pieces before a failed one are given; the failure comes with the next call.
TEST(OrderedBlocks, FailureComesInItsPlace) {
    boost::asio::io_context io;
    ComputePool pool(2);
    OrderedBlocks blocks(pool, 6, 6, [](std::size_t i) -> std::string {
        if (i == 3) throw std::runtime_error("block 3 failed");
        return std::to_string(i);
    });
    std::vector<std::string> before;
    std::string failure;
    run_loop(io, [&]() -> awaitable<void> {
        try {
            for (;;) {
                std::vector<Piece> pieces = co_await blocks.next();
                if (pieces.empty()) break;
                for (const Piece& p : pieces) before.push_back(*p);
            }
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
    }());
    EXPECT_EQ(before, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(failure, "block 3 failed");
}

// A consumer that goes away while it waits (a client that left): the wait is cancelled rather
// than held until the piece is made (which here is never, before the end of the test), pieces
// beyond the window are never made, the ones under way are dropped when they end, and what the
// pieces hold is freed.
TEST(OrderedBlocks, CancelledWaitStopsTheRest) {
    boost::asio::io_context io;
    ComputePool pool(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> made{0};
    auto held = std::make_shared<int>(0);  // stands for the data the pieces are made from
    std::weak_ptr<int> watch = held;
    auto blocks =
        std::make_unique<OrderedBlocks>(pool, 100, 2, [held, released, &made](std::size_t) {
            ++made;
            released.wait();
            return std::string("x");
        });
    held.reset();
    const std::size_t winner = run_loop(io, [&]() -> awaitable<std::size_t> {
        boost::asio::steady_timer soon(co_await boost::asio::this_coro::executor,
                                       std::chrono::milliseconds(20));
        auto first = co_await (blocks->next() || soon.async_wait(boost::asio::use_awaitable));
        co_return first.index();
    }());
    EXPECT_EQ(winner, 1u);  // the timer; the wait for the piece gave way
    blocks.reset();
    release.set_value();
    for (int i = 0; i < 500 && !watch.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watch.expired());
    EXPECT_LE(made.load(), 2);
}
