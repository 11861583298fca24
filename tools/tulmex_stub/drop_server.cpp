// The stand-in's serving loop that drops selected connections.
#include "drop_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>

#include "platform/http/server.hpp"
#include "platform/support/logging.hpp"

namespace ombrel::tulmex_stub {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Runs a small HTTP server on Asio coroutines that can abandon a request instead of answering it.
// The constructor binds and listens, so port() is usable before run(); run() then starts
// accept_loop, which spawns a serve coroutine per connection, all on the calling thread. A serve
// coroutine reads a request, puts it to the drop rule, and either ends, which closes the socket,
// or awaits the application and writes its response. The coroutines refer to the application and
// to the rule held in Impl, so both must outlive them.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = support::get_logger("tulmex_stub");
    return log;
}

asio::awaitable<void> serve(http::Application& app, const DropRule& drop, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Kept across requests: one read may also take in the first bytes of the next request, which
    // the following pass needs.
    beast::flat_buffer buffer;
    for (;;) {
        bhttp::request<bhttp::string_body> message;
        stream.expires_after(std::chrono::seconds(60));
        // use_tuple delivers a failure as read_ec instead of throwing, so a closed peer or a
        // timeout simply ends this connection.
        auto [read_ec, n] = co_await bhttp::async_read(stream, buffer, message, use_tuple);
        if (read_ec) co_return;

        http::Request req;
        req.method = std::string(message.method_string());
        if (!http::parse_target(req, message.target())) co_return;
        for (const auto& field : message)
            req.headers.emplace_back(field.name_string(), field.value());
        req.body = std::move(message.body());
        if (drop(req)) {
            logger()->info("Dropping the connection of {} {}", req.method, req.target);
            co_return;  // the stream closes the socket without a word
        }

        http::Response res = co_await app.handle(req);
        bhttp::response<bhttp::string_body> out{
            static_cast<bhttp::status>(res.status == 0 ? 200 : res.status), 11};
        if (!res.content_type.empty()) out.set(bhttp::field::content_type, res.content_type);
        for (const auto& [name, value] : res.headers) out.insert(name, value);
        out.body() = std::move(res.body);
        out.keep_alive(message.keep_alive());
        // Derives Content-Length from the body, so it has to follow the body's assignment; on a
        // kept connection the client needs that length to find where the answer ends.
        out.prepare_payload();
        stream.expires_after(std::chrono::seconds(30));
        auto [write_ec, written] = co_await bhttp::async_write(stream, out, use_tuple);
        if (write_ec || !out.keep_alive()) co_return;
    }
}

}  // namespace

struct DropServer::Impl {
    Impl(http::Application& a, DropRule d) : app(a), drop(std::move(d)) {}

    http::Application& app;
    DropRule drop;
    // Declared after drop and before acceptor: the acceptor is built on a live io_context, and
    // destroying io frees suspended serve coroutines while the rule they refer to still exists.
    asio::io_context io;
    tcp::acceptor acceptor{io};

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec) co_return;
            asio::co_spawn(io, serve(app, drop, std::move(socket)), asio::detached);
        }
    }
};

DropServer::DropServer(http::Application& app, const std::string& host, unsigned short port,
                       DropRule drop)
    : impl_(std::make_unique<Impl>(app, std::move(drop))) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) throw http::ServerError("Invalid host '" + host + "': " + ec.message());
    const tcp::endpoint endpoint(address, port);
    // Each later step runs only while ec is clear, so the first failure is the one reported below.
    // reuse_address must be set before bind to affect it.
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw http::ServerError("Cannot listen on " + host + ":" + std::to_string(port) + ": " +
                                ec.message());
}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
DropServer::~DropServer() = default;

unsigned short DropServer::port() const {
    return impl_->acceptor.local_endpoint().port();
}

void DropServer::run() {
    asio::signal_set signals(impl_->io, SIGINT, SIGTERM);
    signals.async_wait([this](const boost::system::error_code&, int) { impl_->io.stop(); });
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->io.run();
}

}  // namespace ombrel::tulmex_stub
