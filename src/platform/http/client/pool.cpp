// The per-origin pool of keep-alive connections and its queue of waiting requests.
#include "platform/http/client/pool.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/http/client/client_error.hpp"

namespace ombrel::http::client::detail {
namespace asio = boost::asio;

// A request waiting for a slot. Its timer doubles as the wake-up signal: whoever grants the
// slot cancels the timer, and the flags tell a grant from a time-out or a caller's cancel.
struct Pool::Waiter {
    // The timer starts without an expiry; acquire sets one before it waits.
    explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    bool granted = false;
    bool pool_closed = false;
    // Stays null when the granted slot comes without a connection; the waiter then has to open its
    // own.
    std::unique_ptr<Connection> connection;
};

Lease::Lease(Pool* pool, std::string origin, std::unique_ptr<Connection> c)
    : connection(std::move(c)), pool_(pool), origin_(std::move(origin)) {}

// Emptying the source's pool_ leaves its destructor nothing to give back, so one slot is never
// released twice.
Lease::Lease(Lease&& other) noexcept
    : connection(std::move(other.connection)),
      reusable(other.reusable),
      pool_(std::exchange(other.pool_, nullptr)),
      origin_(std::move(other.origin_)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // The slot held so far goes back first; overwriting pool_ without this would leave it
        // counted as leased for good.
        give_back();
        connection = std::move(other.connection);
        reusable = other.reusable;
        pool_ = std::exchange(other.pool_, nullptr);
        origin_ = std::move(other.origin_);
    }
    return *this;
}

Lease::~Lease() {
    give_back();
}

// Exchanging pool_ for null makes a second call do nothing. A lease whose connection is null still
// returns its slot.
void Lease::give_back() {
    if (Pool* pool = std::exchange(pool_, nullptr)) {
        const bool keep = reusable && connection != nullptr;
        pool->release(origin_, std::move(connection), keep);
    }
}

Pool::Pool(asio::any_io_executor executor, std::size_t max_per_origin,
           std::chrono::nanoseconds keep_alive_expiry)
    : executor_(std::move(executor)),
      max_per_origin_(std::max<std::size_t>(1, max_per_origin)),
      keep_alive_expiry_(keep_alive_expiry) {}

Pool::~Pool() {
    abandon();
}

// Tries the newest connection first. With an expiry of 30 s and idle ages of 50, 40 and 10 s, the
// 10 s one is returned and the others stay; had it been idle 30 s, all three would be closed.
std::unique_ptr<Connection> Pool::take_idle(Origin& o) {
    const auto now = std::chrono::steady_clock::now();
    while (!o.idle.empty()) {
        std::unique_ptr<Connection> c = std::move(o.idle.back());
        o.idle.pop_back();
        if (now - c->idle_since < keep_alive_expiry_) return c;
        // Older ones are older still: drop them all.
        o.idle.clear();
    }
    return nullptr;
}

// Tries an idle connection, then an unused slot, then queues. `origin` and `peer` are references
// read after the suspension, so the caller must keep both alive until the wait ends.
asio::awaitable<Lease> Pool::acquire(const std::string& origin, const std::string& peer,
                                     PhaseWait wait) {
    if (closed_ || abandoned_) throw TransportError("The HTTP client is closed");
    // The reference survives the wait because map nodes do not move when other origins are added.
    Origin& o = origins_[origin];
    if (auto c = take_idle(o)) {
        ++o.leased;
        co_return Lease(this, origin, std::move(c));
    }
    // take_idle returned null, so `idle` is empty here and `leased` alone decides: with a cap of
    // 2, one lease out allows a second, and a third request queues.
    if (o.leased + o.idle.size() < max_per_origin_) {
        ++o.leased;
        co_return Lease(this, origin, nullptr);
    }

    // Shared by the queue and this frame, so either may drop it first.
    auto waiter = std::make_shared<Waiter>(executor_);
    o.waiters.push_back(waiter);
    // Whatever ends this wait (time-out, cancellation, the frame being destroyed), the waiter
    // leaves the queue, and a slot granted to it but never used goes back.
    struct Guard {
        Pool* pool;
        const std::string& origin;
        std::shared_ptr<Waiter>& waiter;
        ~Guard() {
            if (waiter) pool->forget_waiter(origin, waiter);
        }
    } guard{this, origin, waiter};

    if (wait.limit == Timeouts::unlimited)
        waiter->timer.expires_at(asio::steady_timer::time_point::max());
    else
        waiter->timer.expires_after(wait.limit);
    // The error comes back as a value, since a cancelled timer may mean a grant, a closed pool or
    // the caller's cancel, and the flags must be read first.
    auto [ec] = co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));

    // Checked before `ec`: the timer may have run out just before the grant, and the slot is still
    // this request's.
    if (waiter->granted) {
        Lease lease(this, origin, std::move(waiter->connection));
        // Disarms the guard; otherwise forget_waiter would see `granted` and release the slot the
        // lease now owns.
        waiter.reset();
        co_return lease;
    }
    if (waiter->pool_closed) throw TransportError("The HTTP client is closed");
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    throw wait.timed_out(peer);
}

// A waiter still queued is just erased. A granted one has already left the queue, so its slot goes
// through release to the next waiter or back to the pool.
void Pool::forget_waiter(const std::string& origin, const std::shared_ptr<Waiter>& waiter) {
    auto it = origins_.find(origin);
    if (it == origins_.end()) return;
    auto& queue = it->second.waiters;
    queue.erase(std::remove(queue.begin(), queue.end(), waiter), queue.end());
    if (waiter->granted) {
        waiter->granted = false;
        // The connection was never used by this waiter, so it can still be kept.
        const bool keep = waiter->connection != nullptr;
        release(origin, std::move(waiter->connection), keep);
    }
}

// Ends one lease. A connection that may not be kept is closed, but its slot is still handed on,
// and the next waiter gets null.
void Pool::release(const std::string& origin, std::unique_ptr<Connection> connection,
                   bool reusable) {
    Origin& o = origins_[origin];
    if (!reusable || closed_ || abandoned_) connection.reset();
    if (!closed_ && !abandoned_ && !o.waiters.empty()) {
        // The slot passes straight to the longest waiter; `leased` stays as it is.
        auto waiter = std::move(o.waiters.front());
        o.waiters.pop_front();
        waiter->granted = true;
        waiter->connection = std::move(connection);
        waiter->timer.cancel();
        return;
    }
    // The check keeps the unsigned count from wrapping below zero.
    if (o.leased > 0) --o.leased;
    if (connection) {
        // Stamping at the moment of the push keeps `idle` ordered oldest first, which take_idle
        // relies on.
        connection->idle_since = std::chrono::steady_clock::now();
        o.idle.push_back(std::move(connection));
    }
}

void Pool::close() {
    if (closed_ || abandoned_) return;
    closed_ = true;
    for (auto& [key, o] : origins_) {
        o.idle.clear();
        for (auto& waiter : o.waiters) {
            // Set before the cancel so the resumed acquire reports a closed client, not a
            // cancelled request.
            waiter->pool_closed = true;
            waiter->timer.cancel();
        }
        o.waiters.clear();
    }
}

// Queued waiters are dropped without being woken; their frames still hold their own share of each.
void Pool::abandon() {
    abandoned_ = true;
    for (auto& [key, o] : origins_) {
        o.idle.clear();
        o.waiters.clear();
    }
}

// After close, `leased` can stay above zero until the running requests give their leases back.
PoolStats Pool::stats() const {
    PoolStats s;
    for (const auto& [key, o] : origins_) {
        s.idle += o.idle.size();
        s.leased += o.leased;
        s.waiting += o.waiters.size();
    }
    return s;
}

}  // namespace ombrel::http::client::detail
