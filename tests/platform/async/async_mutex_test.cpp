/*
 * Checks that AsyncMutex admits one coroutine at a time in arrival order, and that neither a
 * cancelled wait nor a throwing holder leaves it stuck. Each test spawns coroutines on its own
 * io_context, driven by the test's thread alone, so they record into plain locals without
 * synchronisation. Nothing runs until run() or poll(), and expectations are read after those
 * return.
 */
#include "platform/async/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/system/system_error.hpp>
#include <string>
#include <vector>

#include "loop.hpp"

using boost::asio::awaitable;
using ombrel::async::AsyncMutex;
using ombrel::async::testing::yield_loop;

TEST(AsyncMutex, ExcludesAcrossSuspensionInArrivalOrder) {
    boost::asio::io_context io;
    AsyncMutex m;
    std::vector<std::string> trace;
    int inside = 0, most_inside = 0;
    for (int i = 0; i < 3; ++i) {
        // The bodies start inside io.run(), after this loop has ended, so i has to be captured by
        // value.
        boost::asio::co_spawn(
            io,
            [&, i]() -> awaitable<void> {
                auto guard = co_await m.scoped_lock();
                most_inside = std::max(most_inside, ++inside);
                trace.push_back("in " + std::to_string(i));
                // Suspending while holding the lock lets the others reach it; without this, each
                // body would run through unbroken and pass even with no exclusion.
                co_await yield_loop(3);
                trace.push_back("out " + std::to_string(i));
                --inside;
            },
            boost::asio::detached);
    }
    io.run();
    EXPECT_EQ(most_inside, 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"in 0", "out 0", "in 1", "out 1", "in 2", "out 2"}));
    EXPECT_FALSE(m.locked());
}

TEST(AsyncMutex, CancelledWaiterGivesUpAndNeverGetsTheLock) {
    boost::asio::io_context io;
    AsyncMutex m;
    // Taken by the test body itself, so both coroutines below have to wait.
    ASSERT_TRUE(m.try_lock());
    boost::asio::cancellation_signal cancel;
    bool cancelled_entered = false, aborted = false, second_entered = false;
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            try {
                co_await m.lock();
                cancelled_entered = true;
            } catch (const boost::system::system_error& e) {
                aborted = e.code() == boost::asio::error::operation_aborted;
            }
        },
        boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            auto guard = co_await m.scoped_lock();
            second_entered = true;
        },
        boost::asio::detached);
    // Parks both waiters, the one to be cancelled first in line.
    io.poll();
    cancel.emit(boost::asio::cancellation_type::terminal);
    io.poll();
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(second_entered);
    // The release must pass over the abandoned wait and reach the second coroutine.
    m.unlock();
    io.run();
    EXPECT_FALSE(cancelled_entered);
    EXPECT_TRUE(second_entered);
    EXPECT_FALSE(m.locked());
}

TEST(AsyncMutex, GuardReleasesWhenTheHolderThrows) {
    boost::asio::io_context io;
    AsyncMutex m;
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            auto guard = co_await m.scoped_lock();
            co_await yield_loop();
            throw std::runtime_error("boom");
        },
        [](std::exception_ptr) {});
    io.run();
    // Succeeds only if unwinding destroyed the guard and released the lock.
    EXPECT_TRUE(m.try_lock());
}
