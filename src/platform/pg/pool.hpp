#pragma once
// A few PostgreSQL connections shared by the coroutines of one event loop.
//
//   pg::Pool pool(executor, {.url = url, .size = 4});
//   co_await pool.check();                                   // at start: is it reachable?
//   pg::Result r = co_await pool.query("SELECT data FROM t WHERE id = $1", pg::text(id));
//
//   auto conn = co_await pool.acquire();                     // several statements in a row
//   co_await conn->query("BEGIN");
//   ...
//   co_await conn->query("COMMIT");                          // lease ends: back to the pool
//
// Semantics:
// - At most `size` connections, opened when first needed. A caller waits (without blocking the
//   loop) while all are leased, and gets one in arrival order.
// - A connection that broke is dropped when its lease ends; the next user opens a new one. An
//   idle connection that the server closed meanwhile is dropped when it is next leased.
//   Opening is retried with back-off: a failed open throws Unavailable ("The database is
//   unavailable (<reason>)"), and after it callers get Unavailable at once
//   (with the reason) until the wait has passed, first `first_retry`, doubling up to
//   `longest_retry`, so a database that is down costs nothing per request and is found again
//   as soon as it is back.
// - Not thread-safe: every user runs on the pool's executor. Leases must end before the pool.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/pg/connection.hpp"

namespace ombrel::pg {

class Pool {
  public:
    struct Options {
        std::string url;
        std::size_t size = 4;
        std::chrono::milliseconds first_retry{100};
        std::chrono::milliseconds longest_retry{5000};
    };

    class Lease {
      public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        Connection& operator*() const { return *connection_; }
        Connection* operator->() const { return connection_.get(); }

      private:
        friend class Pool;
        Lease(Pool* pool, std::unique_ptr<Connection> connection);
        Pool* pool_;
        std::unique_ptr<Connection> connection_;
    };

    Pool(boost::asio::any_io_executor executor, Options options);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    boost::asio::awaitable<Lease> acquire();
    // One statement on a leased connection; parameters as for Connection::query.
    template <class... P>
    requires(std::same_as<std::decay_t<P>, Param>&&...) boost::asio::awaitable<Result> query(
        std::string_view sql, P&&... params) {
        return run(sql, std::vector<Param>{std::forward<P>(params)...});
    }
    boost::asio::awaitable<Result> run(std::string_view sql, std::vector<Param> params);
    // Opens a connection now (or reuses an idle one) and runs a trivial statement: for start-up
    // checks. Throws Unavailable with the reason.
    boost::asio::awaitable<void> check();

    const Options& options() const { return options_; }

  private:
    struct Impl;
    void give_back(std::unique_ptr<Connection> connection);
    std::unique_ptr<Impl> impl_;
    Options options_;
};

}  // namespace ombrel::pg
