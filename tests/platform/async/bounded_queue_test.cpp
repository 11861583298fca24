#include "platform/async/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "loop.hpp"

using boost::asio::awaitable;
using ombrel::async::BoundedQueue;
using ombrel::async::testing::run_loop;
using ombrel::async::testing::yield_loop;
using namespace std::chrono_literals;

TEST(BoundedQueue, PutWithoutWaitingDropsWhatDoesNotFit) {
    boost::asio::io_context io;
    BoundedQueue<int> q(io.get_executor(), 3);
    std::vector<bool> accepted;
    for (int i = 0; i < 5; ++i) accepted.push_back(q.try_put(i));
    EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(q.try_receive(), 0);
    EXPECT_TRUE(q.try_put(5));  // room again after one was taken
    EXPECT_EQ(q.try_receive(), 1);
    EXPECT_EQ(q.try_receive(), 2);
    EXPECT_EQ(q.try_receive(), 5);
    EXPECT_EQ(q.try_receive(), std::nullopt);
}

TEST(BoundedQueue, ReceiveForTimesOutOrGetsWhatArrives) {
    boost::asio::io_context io;
    BoundedQueue<std::string> q(io.get_executor(), 4);
    auto [first, second, third] = run_loop(
        io,
        [&]() -> awaitable<
                  std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>> {
            auto timed_out = co_await q.receive_for(1ms);
            boost::asio::co_spawn(
                io,
                [&]() -> awaitable<void> {
                    co_await yield_loop(3);
                    q.try_put("late");
                    q.try_put("later");
                },
                boost::asio::detached);
            auto arrived = co_await q.receive_for(60s);
            auto next = co_await q.receive();
            co_return std::tuple{timed_out, arrived, next};
        }());
    EXPECT_EQ(first, std::nullopt);
    EXPECT_EQ(second, "late");
    EXPECT_EQ(third, "later");
}

// Puts land at every moment relative to expiring zero-length waits; whatever races with a
// time-out must come out of the queue sooner or later, in order.
TEST(BoundedQueue, TimeOutNeverLosesAnElement) {
    boost::asio::io_context io;
    BoundedQueue<int> q(io.get_executor(), 100);
    constexpr int kCount = 3000;
    std::vector<int> received;
    int timeouts = 0;  // reported on failure only: how often the race could happen
    bool producer_done = false;
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            boost::asio::steady_timer pause(io);
            for (int i = 0; i < kCount; ++i) {
                if (i % 3 == 0) {
                    // Timer expiries land in the same passes of the loop as the consumer's
                    // time-outs; the longer pauses make the consumer time out meanwhile.
                    pause.expires_after(i % 60 == 0 ? std::chrono::microseconds(200)
                                                    : std::chrono::microseconds(0));
                    co_await pause.async_wait(boost::asio::use_awaitable);
                } else {
                    co_await yield_loop(i % 4);
                }
                EXPECT_TRUE(q.try_put(i));
            }
            producer_done = true;
        },
        boost::asio::detached);
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            while (!producer_done || received.size() < static_cast<std::size_t>(kCount)) {
                auto v = co_await q.receive_for(std::chrono::nanoseconds(received.size() % 2));
                if (v)
                    received.push_back(*v);
                else if (producer_done && q.size() == 0)
                    break;  // nothing left anywhere
                else
                    ++timeouts;
            }
        },
        boost::asio::detached);
    io.run();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kCount)) << timeouts << " time-outs";
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
}

TEST(BoundedQueue, FullCapacityStillAvailableAfterATimeOut) {
    boost::asio::io_context io;
    BoundedQueue<int> q(io.get_executor(), 100);
    auto timed_out = run_loop(io, q.receive_for(1ms));
    EXPECT_EQ(timed_out, std::nullopt);
    int accepted = 0;
    for (int i = 0; i < 120; ++i) accepted += q.try_put(i) ? 1 : 0;
    EXPECT_EQ(accepted, 100);
    EXPECT_EQ(q.size(), 100u);
}

TEST(BoundedQueue, CancelledReceiveThrowsAndTakesNothing) {
    boost::asio::io_context io;
    BoundedQueue<int> q(io.get_executor(), 2);
    boost::asio::cancellation_signal cancel;
    bool aborted = false;
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            try {
                co_await q.receive_for(60s);
            } catch (const boost::system::system_error& e) {
                aborted = e.code() == boost::asio::error::operation_aborted;
            }
        },
        boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
    io.poll();
    cancel.emit(boost::asio::cancellation_type::terminal);
    io.run();
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(q.try_put(7));
    EXPECT_EQ(q.try_receive(), 7);
}

TEST(BoundedQueue, ClosedQueueRefusesPutsAndEndsReceives) {
    boost::asio::io_context io;
    BoundedQueue<int> q(io.get_executor(), 2);
    EXPECT_TRUE(q.try_put(1));
    q.close();
    EXPECT_FALSE(q.try_put(2));
    EXPECT_EQ(run_loop(io, q.receive_for(1s)), 1);  // what was queued is still delivered
    EXPECT_THROW(run_loop(io, q.receive_for(1s)), boost::system::system_error);
    EXPECT_THROW(run_loop(io, q.receive()), boost::system::system_error);
}

// Timed waits share the queue's one timer, left set between waits. None of that may keep a loop
// running once no wait is left, wake a wait into a time-out before its own deadline, or outlive
// the queue.
TEST(BoundedQueue, ATimedWaitThatGetsAnElementLeavesNoWorkBehind) {
    boost::asio::io_context io;
    BoundedQueue<int> q(io.get_executor(), 4);
    std::optional<int> got;
    boost::asio::co_spawn(
        io, [&]() -> awaitable<void> { got = co_await q.receive_for(1h); }, boost::asio::detached);
    io.poll();  // parked, the timer set for an hour from now
    EXPECT_FALSE(io.stopped());
    EXPECT_TRUE(q.try_put(5));
    io.poll();
    EXPECT_EQ(got, 5);
    EXPECT_TRUE(io.stopped());  // out of work: the timer was stopped
}

TEST(BoundedQueue, AWaitWokenByAnEarlierDeadlineWaitsOn) {
    boost::asio::io_context io;
    BoundedQueue<int> q(io.get_executor(), 4);
    std::vector<std::optional<int>> got;
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            got.push_back(co_await q.receive_for(5ms));
            got.push_back(co_await q.receive_for(1h));
        },
        boost::asio::detached);
    io.poll();  // the first wait parks and sets the timer for its deadline
    EXPECT_TRUE(q.try_put(1));
    io.poll();  // it takes 1; the second parks, the timer still set for the first's deadline
    ASSERT_EQ(got.size(), 1u);
    io.run_for(50ms);  // that expiry wakes the second wait long before its own deadline
    EXPECT_EQ(got.size(), 1u);
    EXPECT_TRUE(q.try_put(2));
    io.poll();
    EXPECT_EQ(got, (std::vector<std::optional<int>>{1, 2}));
}

TEST(BoundedQueue, AQueueGoneWithATimedWaitParkedLeavesNothingBehind) {
    boost::asio::io_context io;
    auto q = std::make_unique<BoundedQueue<int>>(io.get_executor(), 4);
    bool resumed = false;
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            co_await q->receive_for(1h);
            resumed = true;
        },
        boost::asio::detached);
    io.poll();
    q.reset();  // the parked wait is destroyed unresumed
    io.run();   // what its timer left behind finds the queue gone
    EXPECT_FALSE(resumed);
}
