#include "test_server.hpp"

namespace ombrel::testing {

http::ServerOptions test_server_options() {
    http::ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.access_log = false;
    o.handle_signals = false;
    o.log_level = "warning";
    // Handlers on the state loop, connections on three I/O threads: the tests go through the
    // hand-over between them (and the ThreadSanitizer build checks it).
    o.io_threads = 3;
    return o;
}

TestServer::TestServer(http::Application& app, http::ServerOptions options)
    : server_(app, std::move(options)) {
    port_ = server_.listen();
    thread_ = std::thread([this] { reason_ = server_.run(); });
}

TestServer::~TestServer() {
    stop();
}

http::StopReason TestServer::stop() {
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
    return reason_;
}

}  // namespace ombrel::testing
