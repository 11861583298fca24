#pragma once
// Internals of Server, shared by the listener (server.cpp) and the connections (connection.cpp).
//
// Threads. The state loop (`ioc`) runs on the thread that calls run(); handlers that touch state
// run there (Application::handle). Connections live on the connection loops: with one I/O thread
// that is the state loop itself, with more each loop has a thread of its own. A connection's
// state (its ConnectionState, its socket) is touched on its own loop only; the listener, the
// connection count and the stop reach across by posting to the loop concerned.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http/application.hpp"
#include "platform/http/host_policy.hpp"
#include "platform/http/server.hpp"

namespace spdlog {
class logger;
}

namespace ombrel::http {

struct ConnectionState {
    boost::asio::cancellation_signal cancel;
    boost::asio::ip::tcp::socket* socket = nullptr;  // while the connection lives
    bool busy = false;  // between a request's arrival and the end of its answer
    // Set while a streamed body is sent: ends it with its final chunk, without cutting a chunk.
    std::function<void()> end_stream;
};

// One loop that connections live on, with the connections it holds.
struct ConnectionLoop {
    explicit ConnectionLoop(boost::asio::io_context& c) : ioc(c) {}
    boost::asio::io_context& ioc;
    std::list<ConnectionState> connections;  // on this loop only
};

struct Server::Impl {
    class Connection;  // connection.cpp
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    Impl(Application& a, ServerOptions o);
    ~Impl();

    // On the first connection loop.
    boost::asio::awaitable<void> accept_loop();
    // On the connection's loop.
    void start_connection(ConnectionLoop& loop, boost::asio::ip::tcp::socket socket);
    boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                                  ConnectionState& state);
    void connection_ended(ConnectionLoop& loop, std::list<ConnectionState>::iterator it);
    // On the state loop.
    void begin_stop();
    void force_close();
    void finish_if_done();

    ConnectionLoop& listener_loop() { return loops.front(); }

    Application& app;
    ServerOptions options;
    boost::asio::io_context ioc{1};                                     // the state loop
    std::vector<std::unique_ptr<boost::asio::io_context>> io_contexts;  // own I/O loops, if any
    std::deque<ConnectionLoop> loops;
    std::vector<std::thread> threads;  // one per own I/O loop, while run() runs
    // Keep the loops running while no connection is open; let go once the stop is complete.
    std::optional<WorkGuard> keep_state;
    std::vector<WorkGuard> keep_io;
    // On the listener's loop.
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    // The accept loop waits on it while at the connection cap or after a failed accept; a
    // connection that ends cuts the wait short.
    std::optional<boost::asio::steady_timer> accept_wait;
    std::size_t next_loop = 0;
    // On the state loop.
    boost::asio::signal_set signals{ioc};
    boost::asio::steady_timer deadline{ioc};
    bool finished = false;
    // Anywhere.
    std::atomic<std::size_t> open{0};
    std::atomic<bool> stopping{false};
    HostPolicy hosts;
    bool listening = false;
    StopReason reason = StopReason::STOPPED;
    unsigned short port = 0;
    std::shared_ptr<spdlog::logger> log;
    std::shared_ptr<spdlog::logger> access;
};

}  // namespace ombrel::http
