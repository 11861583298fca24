#pragma once
// The HTTP/1.1 server: one coroutine per connection, keep-alive, size limits and time-outs,
// streamed answers, and a graceful stop on SIGINT/SIGTERM. Before a request reaches the
// application, its Host is checked (host_policy.hpp) and its body framing (request_framing.hpp).
// At most max_connections are open at once: further clients wait in the listen queue until one
// closes. When accepting fails (out of descriptors), the server pauses briefly, retries, and
// reports the failures at most once per ten seconds.
//
// Threads. run() runs the state loop on the calling thread: the handlers that touch state run
// there, one at a time between their suspension points (Application::handle). Connections are
// accepted, read, parsed and written on `io_threads` I/O threads, which also answer the stateless
// routes; with io_threads 1 the state loop does all of it, as a single-threaded server.
//
//   StopReason why = run_server(app, {.host = "127.0.0.1", .port = 8000});
//
// Tests start a Server on port 0, read the port and run it on a thread of their own:
//   Server server(app, {.port = 0, .handle_signals = false});
//   unsigned short port = server.listen();
//   std::thread loop([&] { server.run(); });
//   ...
//   server.stop();
//   loop.join();
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/support/error.hpp"

namespace boost::asio {
class io_context;
}

namespace ombrel::http {

class Application;

// The number of hardware threads, at most 8: beyond that the one state loop is the limit.
std::size_t default_io_threads();

struct ServerOptions {
    std::string host = "127.0.0.1";
    unsigned short port = 8000;
    // debug, info, warning, error, critical (also trace, warn); any other name is refused.
    std::string log_level = "info";
    bool access_log = true;
    // Worker processes; only one is supported, since the application lives in this process.
    std::optional<int> workers{};
    std::size_t header_limit = 16 * 1024;             // bytes of the request line and headers: 431
    std::size_t body_limit = 64 * 1024 * 1024;        // bytes of the body: 413
    std::chrono::milliseconds read_timeout{30'000};   // to receive a whole request
    std::chrono::milliseconds idle_timeout{60'000};   // between requests on a kept connection
    std::chrono::milliseconds write_timeout{30'000};  // for each write of an answer
    std::chrono::milliseconds graceful_timeout{10'000};  // in-flight requests at stop
    bool handle_signals = true;                          // stop on SIGINT / SIGTERM
    // Host names accepted besides loopback names and the bound address; "*" accepts any. Empty:
    // any name when bound to a non-loopback address, no further name when bound to loopback.
    std::vector<std::string> allowed_hosts{};
    // Named in the refusal of a foreign Host as the way to admit it.
    std::string allowed_hosts_setting = "the allowed hosts";
    // Connections open at once, at least 1; keep it well below the descriptor limit, which the
    // rest of the process needs too.
    std::size_t max_connections = 1000;
    // Threads for the connections, at least 1 (see above).
    std::size_t io_threads = default_io_threads();
    // SO_REUSEPORT on the listening socket, so that several processes, each listening on the
    // same address, share its connections.
    bool reuse_port = false;
};

enum class StopReason { SIGNAL, STOPPED };

// The server could not start: bad options or an address that cannot be bound.
class ServerError : public Error {
  public:
    using Error::Error;
};

class Server {
  public:
    // Throws ServerError for an unknown log level, a worker count above 1, an allowed host that
    // is no host name, max_connections 0 or io_threads 0.
    Server(Application& app, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; returns the bound port (useful with port 0). Throws ServerError with
    // the address and the system's reason when it cannot bind.
    unsigned short listen();
    // Serves until stopped, the state loop on the calling thread and the I/O threads beside it;
    // listens first when listen() was not called. Returns when every connection has closed, the
    // application's stop hooks have ended its own tasks on the state loop and the I/O threads
    // have ended.
    StopReason run();
    // Stops accepting, lets in-flight requests finish until graceful_timeout, cancels streams,
    // then closes every connection. Safe from any thread; run() returns when all is closed.
    void stop();

    // The state loop: handlers that touch state run on it.
    boost::asio::io_context& context();
    unsigned short port() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Serves `app` in the foreground until SIGINT/SIGTERM (SIGNAL) or stop (STOPPED).
// Throws ServerError when it cannot start.
StopReason run_server(Application& app, const ServerOptions& options);

}  // namespace ombrel::http
