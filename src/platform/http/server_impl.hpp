#pragma once
// Internals of Server, shared by the listener (server.cpp) and the connections (connection.cpp).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <list>
#include <memory>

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

struct Server::Impl {
    class Connection;  // connection.cpp

    Impl(Application& a, ServerOptions o);

    boost::asio::awaitable<void> accept_loop();
    boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                                  ConnectionState& state);
    void begin_stop();
    void force_close();
    void connection_ended(std::list<ConnectionState>::iterator it);

    Application& app;
    ServerOptions options;
    boost::asio::io_context ioc{1};
    boost::asio::ip::tcp::acceptor acceptor{ioc};
    boost::asio::signal_set signals{ioc};
    boost::asio::steady_timer deadline{ioc};
    // The accept loop waits on it while at the connection cap or after a failed accept; a
    // connection that ends cuts the wait short.
    boost::asio::steady_timer accept_wait{ioc};
    HostPolicy hosts;
    std::list<ConnectionState> connections;
    bool listening = false;
    bool stopping = false;
    StopReason reason = StopReason::STOPPED;
    unsigned short port = 0;
    std::shared_ptr<spdlog::logger> log;
    std::shared_ptr<spdlog::logger> access;
};

}  // namespace ombrel::http
