#pragma once
// One PostgreSQL connection that never blocks its event loop: libpq's asynchronous calls, with
// the connection's socket watched by Asio while the coroutine waits.
//
//   auto conn = co_await pg::Connection::open(executor, url);
//   pg::Result r = co_await conn->query("SELECT $1::int + 1", pg::text("41"));
//
// Semantics:
// - One statement at a time: a second query() while one is in flight is a programming error
//   (ValueError). Pools hand a connection to one user at a time.
// - Every statement is sent with PQsendQueryParams, so parameters never become SQL text.
// - A failure of the link (server gone, socket closed) throws Unavailable and leaves the
//   connection broken(); a refusal by the server throws QueryError and leaves it usable.
//   Messages are one line.
// - Cancelling a waiting coroutine (operation_aborted) abandons the statement and marks the
//   connection broken, since its reply is still on the wire.
// - Notifications (after LISTEN) are collected whenever input is read; next_notification()
//   waits for one. Do not wait for notifications and run a statement on one connection at once.
// - What the server says outside a result (notices, the farewell of a session it ends) goes to
//   the log "pg.connection": warnings and worse as warnings, the rest at debug.
// - Messages never carry the password: they come from libpq's own text, which does not repeat
//   it, and the URL is only ever shown through redact_password().
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/pg/result.hpp"

struct pg_conn;

namespace ombrel::pg {

struct Notification {
    std::string channel;
    std::string payload;
};

class Connection {
  public:
    // Connects to a libpq connection URI or key=value string. Throws Unavailable with the
    // server's or libpq's message when the database cannot be reached or refuses the login.
    static boost::asio::awaitable<std::unique_ptr<Connection>> open(
        boost::asio::any_io_executor executor, std::string url);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The parameters are Params (pg::text, pg::bytes, pg::null). They are gathered here, outside
    // the coroutine, since GCC 12 destroys a braced temporary written in a co_await twice.
    template <class... P>
    requires(std::same_as<std::decay_t<P>, Param>&&...) boost::asio::awaitable<Result> query(
        std::string_view sql, P&&... params) {
        return run(sql, std::vector<Param>{std::forward<P>(params)...});
    }
    // The same with a list of parameters made at run time.
    boost::asio::awaitable<Result> run(std::string_view sql, std::vector<Param> params);
    // Runs a script of several statements without parameters (schema creation); the results of
    // all but the failing statement are dropped.
    boost::asio::awaitable<void> execute(std::string_view script);
    // The oldest notification not yet taken, waiting for one when there is none.
    boost::asio::awaitable<Notification> next_notification();

    bool broken() const { return broken_; }
    // False when the link is known to be gone: broken, or closed by the server while the
    // connection was idle (it stopped or restarted). Reads what has arrived without waiting.
    bool link_alive();
    // Has the connection closed when its lease ends, e.g. after a failure inside a
    // transaction: closing makes the server roll the transaction back.
    void abandon() { broken_ = true; }

  private:
    Connection(boost::asio::any_io_executor executor, pg_conn* conn);
    struct Socket;

    boost::asio::awaitable<void> connect();
    boost::asio::awaitable<Result> finish_statement();
    boost::asio::awaitable<void> flush();
    boost::asio::awaitable<void> wait_readable();
    boost::asio::awaitable<void> wait_writable();
    void read_input();
    void collect_notifications();
    [[noreturn]] void fail_link(const std::string& what);

    boost::asio::any_io_executor executor_;
    pg_conn* conn_;
    std::unique_ptr<Socket> socket_;
    std::deque<Notification> notifications_;
    bool busy_ = false;
    bool broken_ = false;
    bool connected_ = false;  // link failures from here on read "Lost the database connection"
};

// The URL with its password replaced by "***", in the user part and in a `password` query
// parameter, for logs and messages. A key=value string has its password value replaced too.
std::string redact_password(std::string_view url);

}  // namespace ombrel::pg
