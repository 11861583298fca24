/*
 * Makes numbered pieces on pool threads and hands them to one consumer in index order. A deque of
 * slots holds the pieces started and not yet taken; run() fills a slot from whichever thread made
 * the piece, and next() takes the finished ones from the front, then lets start_more() refill the
 * window. When the front is not ready, next() parks a waiter that the front piece or a
 * cancellation wakes. One mutex guards all that changes, and make() runs outside it.
 */
#include "platform/async/ordered_blocks.hpp"

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <exception>
#include <mutex>

namespace ombrel::async {

namespace asio = boost::asio;

namespace {

// The consumer's suspended next(), woken once: by the piece it waits for, or by cancellation.
class Waiter {
  public:
    virtual ~Waiter() = default;
    // Resumes the consumer on its own executor; callable from any thread.
    virtual void complete(boost::system::error_code ec) = 0;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
  public:
    // work_ is declared before handler_, so the executor is read from h before h is moved away.
    explicit HandlerWaiter(Handler h)
        : work_(asio::make_work_guard(asio::get_associated_executor(h))), handler_(std::move(h)) {}

    void complete(boost::system::error_code ec) override {
        auto ex = work_.get_executor();
        asio::post(ex, [h = std::move(handler_), work = std::move(work_), ec]() mutable {
            // On the consumer's thread, where its cancellation is emitted too.
            asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(ec);
        });
    }

  private:
    // The consumer's loop must not run out of work while it waits for the pool.
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
    Handler handler_;
};

struct Slot {
    bool done = false;
    Piece piece{};
    std::exception_ptr error{};
};

}  // namespace

struct OrderedBlocks::State : std::enable_shared_from_this<State> {
    // A window of 0 is raised to 1; otherwise no piece would ever start and next() would wait for
    // ever.
    State(ComputePool& p, std::size_t n, std::size_t w, Make m)
        : pool(p), count(n), window(std::max<std::size_t>(w, 1)), make(std::move(m)) {}

    ComputePool& pool;
    const std::size_t count;
    const std::size_t window;
    const Make make;

    std::mutex mutex;
    // Under `mutex`: slot k is piece first + k; every slot's piece has been started.
    std::deque<Slot> slots;
    std::size_t first = 0;
    bool abandoned = false;
    std::unique_ptr<Waiter> waiter;

    // Starts the pieces that the window now admits; called without the lock.
    void start_more() {
        std::size_t from, to;
        {
            std::lock_guard lock(mutex);
            // With count 10 and window 4, the first call starts pieces 0 to 3. Once two are taken,
            // first is 2 with two slots left, so from is 4 and to is 6: pieces 4 and 5 start.
            from = first + slots.size();
            to = std::min(count, first + window);
            // The slots exist before their tasks are posted, since run() stores into a slot
            // without creating it.
            for (std::size_t i = from; i < to; ++i) slots.emplace_back();
        }
        for (std::size_t i = from; i < to; ++i)
            pool.post([self = shared_from_this(), i] { self->run(i); });
    }

    void run(std::size_t index) {
        {
            std::lock_guard lock(mutex);
            if (abandoned) return;
        }
        Slot made{.done = true};
        try {
            made.piece = std::make_shared<const std::string>(make(index));
        } catch (...) {
            made.error = std::current_exception();
        }
        std::unique_ptr<Waiter> wake;
        {
            std::lock_guard lock(mutex);
            // Checked again because the destructor may have emptied slots while make() ran, and
            // the index below would then be out of range.
            if (abandoned) return;
            // With first at 2, piece 5 goes to slots[3]. first cannot pass index, as next()
            // removes only slots that are done.
            slots[index - first] = std::move(made);
            // Only the front piece wakes the consumer; a later one could not be handed out yet.
            if (index == first) wake = std::move(waiter);
        }
        if (wake) wake->complete({});
    }

    void cancel_wait() {
        std::unique_ptr<Waiter> w;
        {
            std::lock_guard lock(mutex);
            // Whoever moves the waiter out under the mutex completes it. If run() came first this
            // finds null, so the handler is called only once.
            w = std::move(waiter);
        }
        if (w) w->complete(asio::error::operation_aborted);
    }

    // Suspends until the first slot is made, unless it is by now.
    asio::awaitable<void> wait() {
        auto initiate = [self = shared_from_this()](auto handler) {
            using Handler = decltype(handler);
            auto cancellation = asio::get_associated_cancellation_slot(handler);
            auto w = std::make_unique<HandlerWaiter<Handler>>(std::move(handler));
            {
                std::lock_guard lock(self->mutex);
                // Looked at again under the mutex: the front piece may have finished since next()
                // released it, and its run() would have found no waiter to wake.
                if (self->slots.empty() || !self->slots.front().done) {
                    if (cancellation.is_connected())
                        cancellation.assign(
                            [weak = std::weak_ptr<State>(self)](asio::cancellation_type) {
                                if (auto s = weak.lock()) s->cancel_wait();
                            });
                    self->waiter = std::move(w);
                    return;
                }
            }
            w->complete({});
        };
        co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                      void(boost::system::error_code)>(initiate,
                                                                       asio::use_awaitable);
    }
};

OrderedBlocks::OrderedBlocks(ComputePool& pool, std::size_t count, std::size_t window, Make make)
    : state_(std::make_shared<State>(pool, count, window, std::move(make))) {
    // Not done in State's constructor, because shared_from_this() needs the shared_ptr to exist
    // already.
    state_->start_more();
}

OrderedBlocks::~OrderedBlocks() {
    // Declared before the lock, so it is destroyed after the unlock and the pieces are freed
    // outside the mutex.
    std::deque<Slot> dropped;
    std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
    dropped.swap(state_->slots);
}

asio::awaitable<std::vector<Piece>> OrderedBlocks::next() {
    State& s = *state_;
    for (;;) {
        std::vector<Piece> taken;
        std::exception_ptr error;
        {
            std::lock_guard lock(s.mutex);
            while (!s.slots.empty() && s.slots.front().done) {
                Slot& front = s.slots.front();
                if (front.error) {
                    // The pieces before it go out first; the failure with the next call.
                    if (taken.empty()) error = front.error;
                    // The failed slot stays at the front, so each further next() rethrows the same
                    // exception.
                    break;
                }
                taken.push_back(std::move(front.piece));
                s.slots.pop_front();
                ++s.first;
            }
            // Also true at once for a count of 0, so the first call returns an empty list.
            if (!error && taken.empty() && s.first == s.count) co_return taken;
        }
        if (error) std::rethrow_exception(error);
        if (!taken.empty()) {
            // Called after the lock's scope has ended, since start_more() takes the same
            // non-recursive mutex.
            s.start_more();
            co_return taken;
        }
        co_await s.wait();
    }
}

}  // namespace ombrel::async
