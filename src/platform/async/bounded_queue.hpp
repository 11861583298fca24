#pragma once
// A bounded first-in first-out queue between tasks of one event loop: producers put without
// waiting (an element that does not fit is dropped), a consumer takes with or without a
// time-out. Not thread-safe.
//
// Elements stay in the queue until a consumer takes them, so a wait that ends by time-out or
// cancellation can never swallow one. (Boost 1.81's experimental channel cannot serve here: a
// cancelled receive leaves a buffered channel refusing every later try_send.)
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "platform/async/waiter_list.hpp"

namespace ombrel::async {

template <class T>
class BoundedQueue {
  public:
    BoundedQueue(boost::asio::any_io_executor executor, std::size_t capacity)
        : executor_(std::move(executor)), capacity_(capacity) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return items_.size(); }

    // Puts without waiting. False when the queue already holds `capacity` elements or is
    // closed; the value is then dropped. The room counts only while no consumer has been woken
    // to take from it: once one has, it takes all there is when it runs, so what arrives before
    // its turn (a burst from another thread) is kept, not lost.
    bool try_put(T value) {
        if (closed_ || (items_.size() >= capacity_ && !reader_woken_)) return false;
        items_.push_back(std::move(value));
        if (readers_.wake_one()) reader_woken_ = true;
        return true;
    }

    // Takes the oldest element if there is one, without waiting.
    std::optional<T> try_receive() {
        reader_woken_ = false;
        if (items_.empty()) return std::nullopt;
        std::optional<T> out(std::move(items_.front()));
        items_.pop_front();
        return out;
    }

    // Waits for the next element. Throws boost::system::system_error: eof once the queue is
    // closed and empty, operation_aborted when the waiting coroutine is cancelled.
    boost::asio::awaitable<T> receive() {
        for (;;) {
            if (auto v = try_receive()) co_return std::move(*v);
            throw_if_closed();
            co_await async_wait_readable(boost::asio::use_awaitable);
        }
    }

    // Waits up to `timeout` for the next element; nothing when the time ran out. It suspends
    // at least once even for a zero time-out, so other tasks get to run. Throws like receive().
    boost::asio::awaitable<std::optional<T>> receive_for(
        std::chrono::steady_clock::duration timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (bool first = true;; first = false) {
            if (auto v = try_receive()) co_return v;
            throw_if_closed();
            if (!first && std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
            boost::asio::steady_timer timer(executor_, deadline);
            auto [order, readable_error, timer_error] =
                co_await boost::asio::experimental::make_parallel_group(
                    async_wait_readable(boost::asio::deferred),
                    timer.async_wait(boost::asio::deferred))
                    .async_wait(boost::asio::experimental::wait_for_one(),
                                boost::asio::use_awaitable);
            (void)order;
            (void)readable_error;
            (void)timer_error;
            auto cs = co_await boost::asio::this_coro::cancellation_state;
            if (cs.cancelled() != boost::asio::cancellation_type::none)
                throw boost::system::system_error(boost::asio::error::operation_aborted);
        }
    }

    // Refuses further puts; consumers take what is left, then receive() fails with eof.
    void close() {
        closed_ = true;
        readers_.wake_all();
    }
    bool is_open() const { return !closed_; }

    const boost::asio::any_io_executor& get_executor() const { return executor_; }

  private:
    void throw_if_closed() const {
        if (closed_) throw boost::system::system_error(boost::asio::error::eof);
    }

    // Completes when an element may be there (or the queue closed); callers check again.
    template <class Token>
    auto async_wait_readable(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler) { readers_.add(std::move(handler), executor_); }, token);
    }

    boost::asio::any_io_executor executor_;
    std::size_t capacity_;
    std::deque<T> items_;
    bool closed_ = false;
    bool reader_woken_ = false;  // a consumer was woken and has not taken yet
    detail::WaiterList readers_;
};

}  // namespace ombrel::async
