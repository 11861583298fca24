#pragma once
// Keep-alive connections per origin, with a cap on connections open at once and a queue of
// requests that wait for one. Internal to the client; used on one thread (the event loop).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/http/client/connection.hpp"
#include "platform/http/client/http_client.hpp"

namespace ombrel::http::client::detail {

class Pool;

// The right to use one connection slot of an origin. `connection` is an idle connection taken
// from the pool, or null when the holder must open a new one. Giving the lease back returns
// the connection to the pool when `reusable` is set, and closes it otherwise.
class Lease {
  public:
    Lease() = default;
    Lease(Pool* pool, std::string origin, std::unique_ptr<Connection> connection);
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();

    std::unique_ptr<Connection> connection;
    bool reusable = false;

  private:
    void give_back();

    Pool* pool_ = nullptr;
    std::string origin_;
};

class Pool {
  public:
    Pool(boost::asio::any_io_executor executor, std::size_t max_per_origin,
         std::chrono::nanoseconds keep_alive_expiry);
    ~Pool();

    // A slot for `origin`, waiting at most `wait.limit` when all are in use.
    // Throws wait's TimeoutError (naming `peer`) or TransportError when the pool closes.
    boost::asio::awaitable<Lease> acquire(const std::string& origin, const std::string& peer,
                                          PhaseWait wait);

    // Closes the idle connections and fails the waiting requests; connections given back
    // later are closed. Safe to call more than once.
    void close();
    // Like close, for when the event loop itself is going away: touches no timer.
    void abandon();

    PoolStats stats() const;

  private:
    friend class Lease;
    struct Waiter;
    struct Origin {
        std::deque<std::unique_ptr<Connection>> idle;  // oldest first
        std::size_t leased = 0;
        std::deque<std::shared_ptr<Waiter>> waiters;
    };

    void release(const std::string& origin, std::unique_ptr<Connection> connection, bool reusable);
    void forget_waiter(const std::string& origin, const std::shared_ptr<Waiter>& waiter);
    std::unique_ptr<Connection> take_idle(Origin& o);

    boost::asio::any_io_executor executor_;
    std::size_t max_per_origin_;
    std::chrono::nanoseconds keep_alive_expiry_;
    std::map<std::string, Origin> origins_;
    bool closed_ = false;
    bool abandoned_ = false;
};

}  // namespace ombrel::http::client::detail
