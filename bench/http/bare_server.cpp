/*
 * Runs a small HTTP server on the caller's io_context: one coroutine accepts connections and
 * starts a detached session coroutine for each. A session reads a request, answers with the same
 * JSON whatever was asked, and repeats until an error or a request without keep-alive. The socket
 * is already listening when the port is returned, but nothing is accepted until the io_context
 * runs. The accept loop holds the caller's acceptor by reference, so the acceptor must outlive it.
 */
#include "bare_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace ombrel::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Makes each awaited operation return its error code in a tuple instead of throwing, so a closed
// connection is an ordinary way out of the loops.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> session(beast::tcp_stream stream) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        // Set anew for each request; the 30 seconds cover both the read and the write that
        // follows.
        stream.expires_after(std::chrono::seconds(30));
        auto [ec, n] = co_await http::async_read(stream, buffer, req, use_tuple);
        if (ec) break;
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, "application/json");
        res.body() = R"({"status":"healthy"})";
        res.keep_alive(req.keep_alive());
        // Derives Content-Length from the body, so it has to come after the body is set.
        res.prepare_payload();
        auto [wec, wn] = co_await http::async_write(stream, res, use_tuple);
        if (wec || !res.keep_alive()) break;
    }
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> listen(tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        // An accept error, such as the one from closing the acceptor, ends the loop for good.
        if (ec) co_return;
        socket.set_option(tcp::no_delay(true));
        asio::co_spawn(acceptor.get_executor(), session(beast::tcp_stream(std::move(socket))),
                       asio::detached);
    }
}

}  // namespace

unsigned short start_bare_server(asio::io_context& ioc, tcp::acceptor& acceptor) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    asio::co_spawn(ioc, listen(acceptor), asio::detached);
    return acceptor.local_endpoint().port();
}

}  // namespace ombrel::bench
