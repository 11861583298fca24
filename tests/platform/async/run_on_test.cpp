/*
 * Checks that run_on executes a coroutine on another executor's thread and brings its result,
 * exception or end after cancellation back to the caller's loop. OtherLoop provides the second
 * thread, while the caller runs on the test's own thread, so comparing thread ids shows where each
 * part ran. The first test goes through run_loop; the cancellation test spawns its coroutine
 * itself because it has to bind a cancellation slot to it.
 */
#include "platform/async/run_on.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "loop.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using ombrel::async::run_on;
using ombrel::async::testing::run_loop;
using namespace std::chrono_literals;

// A second event loop on a thread of its own, as the state loop beside an I/O loop.
class OtherLoop {
  public:
    // The thread starts running io_ at once, so thread_ must stay the last member: io_ and the
    // work guard then exist before run() is called. The guard keeps run() from returning while the
    // loop has nothing to do.
    OtherLoop() : thread_([this] { io_.run(); }) {}
    ~OtherLoop() {
        // Dropping the guard lets run() return once the remaining work is done; joining first
        // would wait forever.
        guard_.reset();
        thread_.join();
    }
    asio::any_io_executor executor() { return io_.get_executor(); }
    std::thread::id id() const { return thread_.get_id(); }

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
    std::thread thread_;
};

awaitable<std::thread::id> where() {
    co_return std::this_thread::get_id();
}

// The co_return after the throw is what makes this a coroutine. Without it the exception would
// leave the call itself, before run_on had anything to carry across.
awaitable<int> fail() {
    throw std::runtime_error("broke over there");
    co_return 0;
}

TEST(RunOn, RunsOnTheTargetAndResumesHomeWithTheResultOrTheError) {
    OtherLoop other;
    asio::io_context io;
    auto [ran, resumed, same] = run_loop(
        io, [&]() -> awaitable<std::tuple<std::thread::id, std::thread::id, std::thread::id>> {
            auto there = co_await run_on(other.executor(), where());
            auto back = std::this_thread::get_id();
            // The caller's own executor: awaited in place.
            auto here = co_await run_on(co_await asio::this_coro::executor, where());
            co_return std::tuple{there, back, here};
        }());
    EXPECT_EQ(ran, other.id());
    EXPECT_EQ(resumed, std::this_thread::get_id());
    EXPECT_EQ(same, std::this_thread::get_id());

    std::string caught = run_loop(io, [&]() -> awaitable<std::string> {
        try {
            co_await run_on(other.executor(), fail());
        } catch (const std::runtime_error& e) {
            co_return e.what();
        }
        co_return "";
    }());
    EXPECT_EQ(caught, "broke over there");
}

// A cancelled caller hands the cancellation to the work on its own thread and still waits for
// the work's clean-up, which may refer to the caller's frame.
TEST(RunOn, CancellationReachesTheWorkThereAndTheCallerAwaitsItsEnd) {
    OtherLoop other;
    asio::io_context io;
    struct Seen {
        bool cancelled_there = false;
        bool cleaned_up = false;
        bool after = false;
        std::thread::id cleanup_thread;
    } seen;
    auto work = [](Seen& s) -> awaitable<void> {
        // An hour is far longer than the test, so this wait is meant to end only by cancellation.
        asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
        try {
            co_await forever.async_wait(asio::use_awaitable);
        } catch (const boost::system::system_error& e) {
            s.cancelled_there = e.code() == asio::error::operation_aborted;
        }
        // The coroutine's cancellation state stays set after the abort, and the next co_await
        // would throw again. Resetting it lets the 20 ms pause run to its end.
        co_await asio::this_coro::reset_cancellation_state();
        asio::steady_timer pause(co_await asio::this_coro::executor, 20ms);
        co_await pause.async_wait(asio::use_awaitable);  // clean-up that takes a while
        s.cleanup_thread = std::this_thread::get_id();
        s.cleaned_up = true;
    };
    asio::cancellation_signal cancel;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            co_await run_on(other.executor(), work(seen));
            EXPECT_TRUE(seen.cleaned_up);
            // The cancellation still counts for the caller, as after any cancelled operation.
            asio::steady_timer next(co_await asio::this_coro::executor, 1ms);
            try {
                co_await next.async_wait(asio::use_awaitable);
            } catch (const boost::system::system_error& e) {
                seen.after = e.code() == asio::error::operation_aborted;
            }
        },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    // The signal is emitted from a handler on the caller's loop, 20 ms in, to give the work time
    // to reach its long wait. Terminal is the type that co_spawn coroutines react to by default.
    asio::steady_timer soon(io, 20ms);
    soon.async_wait(
        [&](boost::system::error_code) { cancel.emit(asio::cancellation_type::terminal); });
    io.run();
    EXPECT_TRUE(seen.cancelled_there);
    EXPECT_TRUE(seen.cleaned_up);
    EXPECT_EQ(seen.cleanup_thread, other.id());
    EXPECT_TRUE(seen.after);
}

}  // namespace
