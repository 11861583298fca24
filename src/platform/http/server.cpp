// The server: listening, accepting under the connection cap, and stopping.
#include "platform/http/server.hpp"

#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <csignal>
#include <optional>
#include <thread>
#include <utility>

#include "platform/http/log.hpp"
#include "platform/http/server_impl.hpp"

namespace ombrel::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

spdlog::level::level_enum level_of(const std::string& name) {
    static const std::pair<std::string_view, spdlog::level::level_enum> levels[] = {
        {"trace", spdlog::level::trace},       {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},         {"warning", spdlog::level::warn},
        {"warn", spdlog::level::warn},         {"error", spdlog::level::err},
        {"critical", spdlog::level::critical},
    };
    for (const auto& [text, level] : levels)
        if (text == name) return level;
    throw ServerError("Invalid log level '" + name +
                      "': use one of trace, debug, info, warning, error, critical");
}

// Lets a repeated message through at most once per interval.
class Throttle {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds INTERVAL{10};

    // The number of occurrences held back since the last one let through, when this one is to
    // be reported.
    std::optional<std::size_t> due() {
        auto now = Clock::now();
        if (now < next_) {
            ++held_;
            return std::nullopt;
        }
        next_ = now + INTERVAL;
        return std::exchange(held_, 0);
    }

  private:
    Clock::time_point next_{};
    std::size_t held_ = 0;
};

constexpr std::chrono::milliseconds ACCEPT_RETRY{100};
// Descriptors the rest of the process needs beside its clients: listener, event loop, files,
// plug-ins, outgoing connections.
constexpr rlim_t DESCRIPTOR_RESERVE = 64;

}  // namespace

Server::Impl::Impl(Application& a, ServerOptions o)
    : app(a),
      options(std::move(o)),
      hosts(options.host, options.allowed_hosts, options.allowed_hosts_setting) {
    if (options.max_connections == 0) throw ServerError("max_connections must be at least 1");
    if (options.io_threads == 0) throw ServerError("io_threads must be at least 1");
    if (options.workers && *options.workers > 1)
        throw ServerError("Running " + std::to_string(*options.workers) +
                          " workers is not supported: the application lives in this process; "
                          "start one process per worker instead");
    auto level = level_of(options.log_level);
    log = http_logger("http.server");
    access = http_logger("http.access");
    log->set_level(level);
    access->set_level(options.access_log ? level : spdlog::level::off);
    if (options.io_threads == 1) {
        loops.emplace_back(ioc);
    } else {
        for (std::size_t i = 0; i < options.io_threads; ++i) {
            io_contexts.push_back(std::make_unique<asio::io_context>(1));
            loops.emplace_back(*io_contexts.back());
        }
    }
    acceptor.emplace(listener_loop().ioc);
    accept_wait.emplace(listener_loop().ioc);
}

Server::Impl::~Impl() {
    // Only when run() ended by an exception: the I/O threads are stopped where they are.
    for (auto& context : io_contexts) context->stop();
    for (auto& thread : threads)
        if (thread.joinable()) thread.join();
}

asio::awaitable<void> Server::Impl::accept_loop() {
    Throttle at_cap, failing;
    std::size_t failures = 0;  // since accepting last worked after a reported failure
    bool reported = false;
    while (!stopping) {
        if (open >= options.max_connections) {
            // Held back, not refused: waiting clients stay in the listen queue, which costs no
            // descriptor, and are taken in order as connections close.
            if (at_cap.due())
                log->warn("{} connections open, the most allowed: new ones wait until one closes",
                          open.load());
            accept_wait->expires_at(asio::steady_timer::time_point::max());
            co_await accept_wait->async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Connections take the loops in turn.
        ConnectionLoop& loop = loops[next_loop++ % loops.size()];
        auto [ec, socket] =
            co_await acceptor->async_accept(loop.ioc, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (stopping || ec == asio::error::operation_aborted) break;
            // Out of descriptors and the like: the pending client stays queued, so pause (or
            // until a connection ends and frees one) rather than spin. Near the limit accepting
            // fails and works by turns, so the throttle spans the successes in between.
            ++failures;
            if (auto held = failing.due()) {
                if (*held == 0)
                    log->warn("Accept failed: {}; retrying, reported at most every {} s",
                              ec.message(), Throttle::INTERVAL.count());
                else
                    log->warn("Accept failed {} more times since the last report: {}", *held + 1,
                              ec.message());
                reported = true;
            }
            accept_wait->expires_after(ACCEPT_RETRY);
            co_await accept_wait->async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        if (reported) {
            log->info("Accepting connections again after {} failed attempts", failures);
            failures = 0;
            reported = false;
        }
        ++open;
        asio::post(loop.ioc, [this, &loop, socket = std::move(socket)]() mutable {
            start_connection(loop, std::move(socket));
        });
    }
}

void Server::Impl::start_connection(ConnectionLoop& loop, tcp::socket socket) {
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto it = loop.connections.emplace(loop.connections.end());
    asio::co_spawn(
        loop.ioc, serve_connection(std::move(socket), *it),
        asio::bind_cancellation_slot(it->cancel.slot(), [this, &loop, it](std::exception_ptr e) {
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& ex) {
                    log->debug("Connection ended: {}", ex.what());
                } catch (...) {
                }
            }
            // Not here: the signal that completed us still runs its handler.
            asio::post(loop.ioc, [this, &loop, it] { connection_ended(loop, it); });
        }));
}

void Server::Impl::connection_ended(ConnectionLoop& loop, std::list<ConnectionState>::iterator it) {
    loop.connections.erase(it);
    --open;
    asio::post(listener_loop().ioc, [this] { accept_wait->cancel(); });
    if (stopping) asio::post(ioc, [this] { finish_if_done(); });
}

void Server::Impl::begin_stop() {
    if (stopping.exchange(true)) return;
    log->info("Shutting down");
    boost::system::error_code ec;
    signals.cancel(ec);
    asio::post(listener_loop().ioc, [this] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
        accept_wait->cancel();
    });
    for (ConnectionLoop& loop : loops)
        asio::post(loop.ioc, [&loop] {
            boost::system::error_code ignored;
            for (ConnectionState& c : loop.connections) {
                if (c.end_stream)
                    c.end_stream();
                else if (!c.busy && c.socket)
                    c.socket->cancel(ignored);  // waiting for a request: nothing in flight
            }
        });
    deadline.expires_after(options.graceful_timeout);
    deadline.async_wait([this](boost::system::error_code wait_ec) {
        if (!wait_ec) force_close();
    });
    finish_if_done();
}

void Server::Impl::finish_if_done() {
    if (finished || !stopping || open > 0) return;
    // No connection is left, and none is accepted any more: the loops may run dry and end.
    finished = true;
    deadline.cancel();
    // The application's own tasks end now; the state loop runs until they have.
    app.run_stop_hooks();
    keep_io.clear();
    keep_state.reset();
}

void Server::Impl::force_close() {
    if (open > 0)
        log->warn("Closing {} connection(s) still busy after the grace period", open.load());
    for (ConnectionLoop& loop : loops)
        asio::post(loop.ioc, [&loop] {
            for (ConnectionState& c : loop.connections) {
                c.cancel.emit(asio::cancellation_type::terminal);
                if (c.socket) {
                    boost::system::error_code ec;
                    c.socket->shutdown(tcp::socket::shutdown_both, ec);
                    c.socket->cancel(ec);
                }
            }
        });
}

Server::Server(Application& app, ServerOptions options)
    : impl_(std::make_unique<Impl>(app, std::move(options))) {}

Server::~Server() = default;

unsigned short Server::listen() {
    Impl& s = *impl_;
    if (s.listening) return s.port;
    boost::system::error_code ec;
    auto address = asio::ip::make_address(s.options.host, ec);
    if (ec) throw ServerError("Cannot listen on '" + s.options.host + "': not an IP address");
    tcp::endpoint endpoint(address, s.options.port);
    auto fail = [&](const char* what) {
        throw ServerError(std::string("Cannot ") + what + " " + s.options.host + ":" +
                          std::to_string(s.options.port) + ": " + ec.message());
    };
    s.acceptor->open(endpoint.protocol(), ec);
    if (ec) fail("open a socket for");
    s.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (s.options.reuse_port) {
        s.acceptor->set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true),
                               ec);
        if (ec) fail("share the port of");
    }
    s.acceptor->bind(endpoint, ec);
    if (ec) fail("bind to");
    s.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) fail("listen on");
    s.port = s.acceptor->local_endpoint().port();
    s.listening = true;
    if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
                        limit.rlim_cur != RLIM_INFINITY &&
                        s.options.max_connections + DESCRIPTOR_RESERVE > limit.rlim_cur)
        s.log->warn(
            "Up to {} connections may be open, but the process may open only {} descriptors: "
            "accepting will fail before the cap is reached",
            s.options.max_connections, limit.rlim_cur);
    // Caught from here on, so a signal that arrives before run() still stops gracefully.
    if (s.options.handle_signals) {
        s.signals.add(SIGINT);
        s.signals.add(SIGTERM);
        s.signals.async_wait([&s](boost::system::error_code ec, int) {
            if (ec) return;
            s.reason = StopReason::SIGNAL;
            s.begin_stop();
        });
    }
    return s.port;
}

StopReason Server::run() {
    Impl& s = *impl_;
    listen();
    s.log->info("Serving on http://{}:{} (press CTRL+C to quit)", s.options.host, s.port);
    s.keep_state.emplace(s.ioc.get_executor());
    for (auto& context : s.io_contexts) {
        s.keep_io.emplace_back(context->get_executor());
        s.threads.emplace_back([&context = *context] { context.run(); });
    }
    asio::co_spawn(s.listener_loop().ioc, s.accept_loop(), [&s](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            s.log->error("Listener failed: {}", ex.what());
        }
        asio::post(s.ioc, [&s] { s.begin_stop(); });
    });
    s.ioc.run();
    // Every connection has ended; the I/O loops end with their last handlers.
    for (auto& thread : s.threads) thread.join();
    s.threads.clear();
    s.log->info("Server stopped");
    return s.reason;
}

void Server::stop() {
    asio::post(impl_->ioc, [this] { impl_->begin_stop(); });
}

asio::io_context& Server::context() {
    return impl_->ioc;
}

unsigned short Server::port() const {
    return impl_->port;
}

std::size_t default_io_threads() {
    const std::size_t cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, 8);
}

StopReason run_server(Application& app, const ServerOptions& options) {
    Server server(app, options);
    server.listen();
    return server.run();
}

}  // namespace ombrel::http
