#pragma once
// A bounded first-in first-out queue between tasks of one event loop: producers put without
// waiting (an element that does not fit is dropped), a consumer takes with or without a
// time-out. Not thread-safe.
//
// Elements stay in the queue until a consumer takes them, so a wait that ends by time-out or
// cancellation can never swallow one. (Boost 1.81's experimental channel cannot serve here: a
// cancelled receive leaves a buffered channel refusing every later try_send.)
//
// Timed waits share one timer per queue, which a wait sets only when its deadline comes before
// the one already set. A consumer that takes an element and waits again at once (a stream that
// writes without suspending) finds it set for a deadline no later than its own and costs no
// timer operation; woken by it early, a waiter just waits again. The timer is stopped once no
// timed wait is left, by a check posted when one ends, so a queue never keeps its loop running.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "platform/async/waiter_list.hpp"

namespace ombrel::async {

template <class T>
class BoundedQueue {
  public:
    BoundedQueue(boost::asio::any_io_executor executor, std::size_t capacity)
        : executor_(std::move(executor)), capacity_(capacity) {}
    ~BoundedQueue() {
        if (timer_) timer_->owner = nullptr;
    }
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
        std::shared_ptr<Timer> timer;  // set once this wait has parked
        const StopLater stop{timer};
        for (bool first = true;; first = false) {
            if (auto v = try_receive()) co_return v;
            throw_if_closed();
            if (!first && std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
            timer = set_timer(deadline);
            const Parked parked(*timer);
            co_await async_wait_readable(boost::asio::use_awaitable);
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

    using TimePoint = std::chrono::steady_clock::time_point;

    // The timer of timed waits. Waits that are parked or ending hold it, its handlers hold it
    // weakly, and it knows its queue only while the queue lives.
    struct Timer {
        explicit Timer(BoundedQueue& q) : timer(q.executor_), owner(&q) {}
        boost::asio::steady_timer timer;
        BoundedQueue* owner;
        TimePoint set_for = TimePoint::max();  // the pending expiry; max when none is pending
        std::uint64_t generation = 0;          // tells a stale expiry from the pending one
        std::size_t parked = 0;                // timed waits parked now
        bool check_posted = false;

        // Soon after a timed wait has ended: stops the timer unless another wait has parked.
        static void stop_later(const std::shared_ptr<Timer>& t) {
            if (t->check_posted || t->set_for == TimePoint::max()) return;
            t->check_posted = true;
            boost::asio::post(t->timer.get_executor(), [weak = std::weak_ptr<Timer>(t)] {
                const auto t = weak.lock();
                if (!t) return;
                t->check_posted = false;
                if (t->parked > 0 || t->set_for == TimePoint::max()) return;
                t->set_for = TimePoint::max();
                ++t->generation;
                t->timer.cancel();
            });
        }
    };

    struct Parked {
        explicit Parked(Timer& t) : timer(t) { ++timer.parked; }
        ~Parked() { --timer.parked; }
        Parked(const Parked&) = delete;
        Parked& operator=(const Parked&) = delete;
        Timer& timer;
    };

    struct StopLater {
        ~StopLater() {
            if (timer) Timer::stop_later(timer);
        }
        std::shared_ptr<Timer>& timer;
    };

    // The timer, set for `deadline` unless it expires no later already.
    std::shared_ptr<Timer> set_timer(TimePoint deadline) {
        if (!timer_) timer_ = std::make_shared<Timer>(*this);
        Timer& t = *timer_;
        if (t.set_for <= deadline) return timer_;
        t.set_for = deadline;
        const std::uint64_t generation = ++t.generation;
        t.timer.expires_at(deadline);  // a pending wait ends with operation_aborted
        t.timer.async_wait(
            [weak = std::weak_ptr<Timer>(timer_), generation](boost::system::error_code ec) {
                const auto t = weak.lock();
                if (ec || !t || !t->owner || t->generation != generation) return;
                t->set_for = TimePoint::max();
                t->owner->readers_.wake_all();  // each checks its own deadline
            });
        return timer_;
    }

    boost::asio::any_io_executor executor_;
    std::size_t capacity_;
    std::deque<T> items_;
    bool closed_ = false;
    bool reader_woken_ = false;  // a consumer was woken and has not taken yet
    detail::WaiterList readers_;
    std::shared_ptr<Timer> timer_;  // made by the first timed wait
};

}  // namespace ombrel::async
