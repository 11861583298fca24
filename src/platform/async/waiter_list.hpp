#pragma once
// Coroutines parked on one loop until something on that loop wakes them: the common part of the
// asynchronous lock and of task completions. Included by their sources only.
//
// A parked waiter can be cancelled through its handler's cancellation slot; it then completes
// with operation_aborted and is never woken. Waking runs each handler through its own executor
// (posted), so the waker's stack never grows into the woken coroutine.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <list>

namespace ombrel::async::detail {

class WaiterList {
  public:
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    WaiterList() = default;
    WaiterList(const WaiterList&) = delete;
    WaiterList& operator=(const WaiterList&) = delete;

    ~WaiterList() {
        // The owner is going away with coroutines still parked: they are destroyed unresumed.
        for (auto& w : waiters_) w.handler.get_cancellation_slot().clear();
    }

    // Takes a concrete handler: its executor is read before type erasure, where it still
    // supports posting. A handler without one completes on `fallback`, the owner's executor.
    template <class ConcreteHandler>
    void add(ConcreteHandler&& handler, const boost::asio::any_io_executor& fallback) {
        boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler, fallback);
        auto it =
            waiters_.insert(waiters_.end(), Waiter{std::move(ex), Handler(std::move(handler))});
        auto slot = it->handler.get_cancellation_slot();
        if (slot.is_connected()) slot.template emplace<Canceller>(this, it);
    }

    bool empty() const { return waiters_.empty(); }

    // Wakes the oldest waiter with success; false when there is none.
    bool wake_one() {
        if (waiters_.empty()) return false;
        Waiter w = std::move(waiters_.front());
        waiters_.pop_front();
        w.handler.get_cancellation_slot().clear();
        complete(std::move(w), {});
        return true;
    }

    void wake_all() {
        while (wake_one()) {
        }
    }

  private:
    struct Waiter {
        boost::asio::any_io_executor executor;
        Handler handler;
    };

    class Canceller {
      public:
        Canceller(WaiterList* list, std::list<Waiter>::iterator it) : list_(list), it_(it) {}
        void operator()(boost::asio::cancellation_type_t type) {
            // Any kind of cancellation is safe: nothing has happened yet for a parked waiter.
            if (!armed_ || type == boost::asio::cancellation_type::none) return;
            armed_ = false;
            Waiter w = std::move(*it_);
            list_->waiters_.erase(it_);
            complete(std::move(w), boost::asio::error::operation_aborted);
        }

      private:
        WaiterList* list_;
        std::list<Waiter>::iterator it_;
        bool armed_ = true;
    };

    static void complete(Waiter w, boost::system::error_code ec) {
        boost::asio::post(w.executor,
                          [h = std::move(w.handler), ec]() mutable { std::move(h)(ec); });
    }

    std::list<Waiter> waiters_;
};

}  // namespace ombrel::async::detail
