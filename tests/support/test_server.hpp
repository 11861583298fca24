#pragma once
// Runs an Application on an ephemeral loopback port, its event loop on a background thread,
// for tests that go through the real server.
//
//   http::Application app;
//   ... add routes ...
//   TestServer server(app);
//   HttpTestClient client(server.port());
#include <thread>

#include "http_test_client.hpp"
#include "platform/http/application.hpp"
#include "platform/http/server.hpp"

namespace ombrel::testing {

// Loopback, port 0, no signal handling, no access log, three I/O threads.
http::ServerOptions test_server_options();

class TestServer {
  public:
    explicit TestServer(http::Application& app,
                        http::ServerOptions options = test_server_options());
    // Stops the server and joins its thread.
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    unsigned short port() const { return port_; }
    HttpTestClient client() const { return HttpTestClient(port_); }
    http::Server& server() { return server_; }
    // Stops gracefully and waits for the loop to end; what run() returned.
    http::StopReason stop();
    bool running() const { return thread_.joinable(); }
    // The thread that runs the state loop.
    std::thread::id loop_thread() const { return thread_.get_id(); }

  private:
    http::Server server_;
    unsigned short port_ = 0;
    http::StopReason reason_ = http::StopReason::STOPPED;
    std::thread thread_;
};

}  // namespace ombrel::testing
