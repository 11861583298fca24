#pragma once
// The stand-in's serving loop for --drop: requests that `drop` selects have their connection
// closed without an answer (what a crashing or overloaded tool does); all others are answered
// by the application, one after another on a kept connection. The platform server cannot be
// asked to abandon a request, hence this small loop of its own.
#include <functional>
#include <memory>
#include <string>

#include "platform/http/application.hpp"

namespace ombrel::tulmex_stub {

using DropRule = std::function<bool(const http::Request&)>;

class DropServer {
  public:
    // Throws http::ServerError when it cannot listen on host:port (port 0: any free port).
    DropServer(http::Application& app, const std::string& host, unsigned short port, DropRule drop);
    ~DropServer();
    DropServer(const DropServer&) = delete;
    DropServer& operator=(const DropServer&) = delete;

    unsigned short port() const;
    // Serves on the calling thread until SIGINT or SIGTERM.
    void run();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel::tulmex_stub
