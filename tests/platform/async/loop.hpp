#pragma once
// Test helpers: run a coroutine on a loop to its end, and let the loop run other work.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace ombrel::async::testing {

// Runs `a` and everything it leaves behind on `io` until the loop is out of work.
template <class T>
T run_loop(boost::asio::io_context& io, boost::asio::awaitable<T> a) {
    auto f = boost::asio::co_spawn(io, std::move(a), boost::asio::use_future);
    io.run();
    io.restart();
    return f.get();
}

// Suspends the calling coroutine `n` times, letting every other ready handler run each time.
inline boost::asio::awaitable<void> yield_loop(int n = 1) {
    auto ex = co_await boost::asio::this_coro::executor;
    for (int i = 0; i < n; ++i) co_await boost::asio::post(ex, boost::asio::use_awaitable);
}

}  // namespace ombrel::async::testing
