// libpq's asynchronous protocol driven by socket readiness on the event loop.
#include "platform/pg/connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <regex>
#include <string_view>
#include <utility>

#include "platform/support/logging.hpp"

namespace ombrel::pg {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// libpq ends its messages with a newline and puts hints on lines of their own ("\n\tIs the
// server running..."); messages here are one line, for log lines and answers.
std::string trimmed(const char* message) {
    std::string s;
    bool in_break = false;
    for (const char* c = message ? message : ""; *c; ++c) {
        if (*c == '\n' || *c == '\r') {
            in_break = true;
        } else if (in_break && (*c == ' ' || *c == '\t')) {
            continue;
        } else {
            if (in_break && !s.empty()) s += ' ';
            in_break = false;
            s += *c;
        }
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s.empty() ? "connection failed" : s;
}

// A server that takes SYNs in silence would hold a connect for minutes; libpq's own
// connect_timeout is not applied to the asynchronous calls.
constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(10);

// What the server says outside a statement's result (notices, and the farewell of a server that
// ends the session while it is idle) goes to the log as one line, not raw to stderr.
void log_notice(void*, const PGresult* notice) {
    const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    const std::string_view level = severity ? severity : "";
    const bool serious =
        level == "WARNING" || level == "ERROR" || level == "FATAL" || level == "PANIC";
    support::get_logger("pg.connection")
        ->log(serious ? spdlog::level::warn : spdlog::level::debug, "The database says: {}",
              trimmed(PQresultErrorMessage(notice)));
}

// Clears the in-flight mark however the statement ends.
struct BusyMark {
    bool& busy;
    explicit BusyMark(bool& b) : busy(b) { busy = true; }
    ~BusyMark() { busy = false; }
};

}  // namespace

// The connection's socket as Asio sees it. libpq owns the descriptor, so it is released, never
// closed, here.
struct Connection::Socket {
    asio::posix::stream_descriptor descriptor;
    int fd;
    Socket(const asio::any_io_executor& ex, int fd) : descriptor(ex, fd), fd(fd) {}
    ~Socket() { descriptor.release(); }
};

Connection::Connection(asio::any_io_executor executor, pg_conn* conn)
    : executor_(std::move(executor)), conn_(conn) {}

Connection::~Connection() {
    socket_.reset();
    PQfinish(conn_);
}

asio::awaitable<std::unique_ptr<Connection>> Connection::open(asio::any_io_executor executor,
                                                              std::string url) {
    pg_conn* raw = PQconnectStart(url.c_str());
    if (!raw) throw Unavailable("Could not start a database connection (out of memory)");
    std::unique_ptr<Connection> conn(new Connection(std::move(executor), raw));
    if (PQstatus(raw) == CONNECTION_BAD) throw Unavailable(trimmed(PQerrorMessage(raw)));
    PQsetNoticeReceiver(raw, log_notice, nullptr);
    co_await conn->connect();
    co_return conn;
}

asio::awaitable<void> Connection::connect() {
    asio::steady_timer deadline(executor_, CONNECT_TIMEOUT);
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) fail_link(trimmed(PQerrorMessage(conn_)));
        // The socket may change while libpq tries the hosts and addresses of the URL.
        const int fd = PQsocket(conn_);
        if (fd < 0) fail_link(trimmed(PQerrorMessage(conn_)));
        if (!socket_ || socket_->fd != fd) {
            socket_.reset();
            socket_ = std::make_unique<Socket>(executor_, fd);
        }
        const auto wait = state == PGRES_POLLING_READING ? asio::posix::descriptor_base::wait_read
                                                         : asio::posix::descriptor_base::wait_write;
        auto ready = co_await (socket_->descriptor.async_wait(wait, asio::use_awaitable) ||
                               deadline.async_wait(asio::use_awaitable));
        if (ready.index() == 1) fail_link("Timed out connecting to the database");
        state = PQconnectPoll(conn_);
    }
    if (PQsetnonblocking(conn_, 1) != 0) fail_link(trimmed(PQerrorMessage(conn_)));
    const int fd = PQsocket(conn_);
    if (!socket_ || socket_->fd != fd) {
        socket_.reset();
        socket_ = std::make_unique<Socket>(executor_, fd);
    }
    connected_ = true;
}

void Connection::fail_link(const std::string& what) {
    broken_ = true;
    if (connected_) throw Unavailable("Lost the database connection: " + what);
    throw Unavailable(what);
}

bool Connection::link_alive() {
    if (broken_ || busy_) return !broken_;
    // Idle, the socket is readable only when the server sent something: notifications, or its
    // farewell before it closed the link (a server that stopped or restarted). libpq reports
    // the end of the link on the read after the one that took the farewell, so this reads
    // while there is something to read.
    for (int reads = 0; reads < 8; ++reads) {
        pollfd readable{PQsocket(conn_), POLLIN, 0};
        if (::poll(&readable, 1, 0) <= 0) break;
        if (!PQconsumeInput(conn_) || PQstatus(conn_) == CONNECTION_BAD) {
            broken_ = true;
            return false;
        }
    }
    collect_notifications();
    return true;
}

asio::awaitable<void> Connection::wait_readable() {
    try {
        co_await socket_->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                                asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        // Abandoned mid-statement: its reply would be read as the next statement's.
        broken_ = true;
        if (e.code() == asio::error::operation_aborted) throw;
        fail_link(e.code().message());
    }
}

asio::awaitable<void> Connection::wait_writable() {
    try {
        co_await socket_->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                                asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        broken_ = true;
        if (e.code() == asio::error::operation_aborted) throw;
        fail_link(e.code().message());
    }
}

void Connection::read_input() {
    if (!PQconsumeInput(conn_)) fail_link(trimmed(PQerrorMessage(conn_)));
    collect_notifications();
}

void Connection::collect_notifications() {
    while (PGnotify* n = PQnotifies(conn_)) {
        notifications_.push_back({n->relname ? n->relname : "", n->extra ? n->extra : ""});
        PQfreemem(n);
    }
}

asio::awaitable<void> Connection::flush() {
    // libpq asks to be called again until everything is sent; the server may need us to read
    // meanwhile, so input is consumed while waiting.
    while (true) {
        const int pending = PQflush(conn_);
        if (pending == 0) co_return;
        if (pending < 0) fail_link(trimmed(PQerrorMessage(conn_)));
        co_await wait_writable();
        read_input();
    }
}

asio::awaitable<Result> Connection::run(std::string_view sql, std::vector<Param> params) {
    if (busy_) throw ValueError("A database connection runs one statement at a time");
    if (broken_) throw Unavailable("The database connection is broken");
    BusyMark mark(busy_);
    const std::string statement(sql);
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    values.reserve(params.size());
    for (const Param& p : params) {
        values.push_back(p.value ? p.value->data() : nullptr);
        lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
        formats.push_back(p.binary ? 1 : 0);
    }
    if (!PQsendQueryParams(conn_, statement.c_str(), static_cast<int>(params.size()), nullptr,
                           values.data(), lengths.data(), formats.data(), 0))
        fail_link(trimmed(PQerrorMessage(conn_)));
    co_await flush();
    co_return co_await finish_statement();
}

asio::awaitable<void> Connection::execute(std::string_view script) {
    if (busy_) throw ValueError("A database connection runs one statement at a time");
    if (broken_) throw Unavailable("The database connection is broken");
    BusyMark mark(busy_);
    const std::string text(script);
    if (!PQsendQuery(conn_, text.c_str())) fail_link(trimmed(PQerrorMessage(conn_)));
    co_await flush();
    co_await finish_statement();
}

asio::awaitable<Result> Connection::finish_statement() {
    Result kept(nullptr);
    std::string error;
    std::string sqlstate;
    while (true) {
        while (PQisBusy(conn_)) {
            co_await wait_readable();
            read_input();
        }
        pg_result* r = PQgetResult(conn_);
        if (!r) break;
        Result result(r);
        switch (PQresultStatus(r)) {
            case PGRES_FATAL_ERROR:
                if (error.empty()) {
                    error = trimmed(PQresultErrorMessage(r));
                    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                    sqlstate = state ? state : "";
                }
                break;
            case PGRES_COMMAND_OK:
            case PGRES_TUPLES_OK:
                kept = std::move(result);
                break;
            default:
                break;
        }
    }
    collect_notifications();
    if (PQstatus(conn_) == CONNECTION_BAD)
        fail_link(error.empty() ? trimmed(PQerrorMessage(conn_)) : error);
    if (!error.empty()) throw QueryError(error, sqlstate);
    co_return kept;
}

asio::awaitable<Notification> Connection::next_notification() {
    if (busy_) throw ValueError("A database connection runs one statement at a time");
    if (broken_) throw Unavailable("The database connection is broken");
    BusyMark mark(busy_);
    while (notifications_.empty()) {
        co_await wait_readable();
        read_input();
        // A closed link reads as end of input without an error from PQconsumeInput.
        if (PQstatus(conn_) == CONNECTION_BAD) fail_link(trimmed(PQerrorMessage(conn_)));
    }
    Notification n = std::move(notifications_.front());
    notifications_.pop_front();
    co_return n;
}

std::string redact_password(std::string_view url) {
    std::string s(url);
    const auto scheme = s.find("://");
    if (scheme != std::string::npos) {
        const auto start = scheme + 3;
        const auto end = s.find_first_of("/?#", start);
        const auto authority_end = end == std::string::npos ? s.size() : end;
        const auto at = s.rfind('@', authority_end);
        if (at != std::string::npos && at >= start) {
            const auto colon = s.find(':', start);
            if (colon != std::string::npos && colon < at)
                s.replace(colon + 1, at - colon - 1, "***");
        }
        static const std::regex query_password(R"(([?&]password=)[^&#]*)");
        return std::regex_replace(s, query_password, "$1***");
    }
    static const std::regex keyword_password(R"((\bpassword\s*=\s*)('(?:[^'\\]|\\.)*'|[^\s]+))");
    return std::regex_replace(s, keyword_password, "$1***");
}

}  // namespace ombrel::pg
