#pragma once
// In-process servers on loopback that the client tests talk to, and a way to run a test body
// as a coroutine with a hard deadline so that no case can hang.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace stand_in {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Runs `body()` on `io` until it finishes; fails the test after `limit` instead of hanging.
template <class Body>
void run(asio::io_context& io, Body body, std::chrono::milliseconds limit = 10s) {
    bool done = false;
    std::exception_ptr error;
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
        done = true;
        error = e;
        io.stop();
    });
    io.run_for(limit);
    io.restart();
    ASSERT_TRUE(done) << "the test coroutine did not finish in time";
    if (error) std::rethrow_exception(error);
}

// Sleeps on the calling coroutine.
inline asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(as_result);
}

// A listener on 127.0.0.1 with an ephemeral port; each accepted socket goes to `session`.
class Server {
  public:
    using Session = std::function<asio::awaitable<void>(tcp::socket)>;

    Server(asio::io_context& io, Session session)
        : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          session_(std::move(session)) {
        asio::co_spawn(io, accept_loop(), asio::detached);
    }
    ~Server() { stop(); }

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int accepted() const { return accepted_; }
    void stop() {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }

  private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(as_result);
            if (ec) co_return;
            ++accepted_;
            asio::co_spawn(acceptor_.get_executor(), run_session(session_, std::move(socket)),
                           asio::detached);
        }
    }

    // The session's closure is copied into this frame: a coroutine lambda's captures live in
    // the closure, which must outlive the server when a session runs on after it.
    static asio::awaitable<void> run_session(Session session, tcp::socket socket) {
        co_await session(std::move(socket));
    }

    tcp::acceptor acceptor_;
    std::uint16_t port_ = acceptor_.local_endpoint().port();
    Session session_;
    int accepted_ = 0;
};

using ServerRequest = bhttp::request<bhttp::string_body>;
using ServerResponse = bhttp::response<bhttp::string_body>;
using Handler = std::function<ServerResponse(const ServerRequest&)>;

// A session that answers each request with `handler` for as long as the peer keeps the
// connection and the answer allows it; `requests` counts the requests seen.
inline Server::Session http_session(Handler handler, int* requests = nullptr) {
    return [handler, requests](tcp::socket socket) -> asio::awaitable<void> {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        for (;;) {
            ServerRequest req;
            auto [ec, n] = co_await bhttp::async_read(stream, buffer, req, as_result);
            if (ec) co_return;
            if (requests) ++*requests;
            ServerResponse res = handler(req);
            res.version(11);
            res.prepare_payload();
            if (!req.keep_alive()) res.keep_alive(false);
            auto [wec, wn] = co_await bhttp::async_write(stream, res, as_result);
            if (wec || !res.keep_alive()) co_return;
        }
    };
}

inline ServerResponse answer(int status, std::string body,
                             const std::string& content_type = "text/plain") {
    ServerResponse res{static_cast<bhttp::status>(status), 11};
    res.set(bhttp::field::content_type, content_type);
    res.body() = std::move(body);
    return res;
}

// Reads one request head (up to the blank line) from a raw socket and returns its request
// target; nothing on EOF or error. The client sends no body and waits for each answer, so
// nothing of a next request is read with it.
inline asio::awaitable<std::optional<std::string>> read_target(tcp::socket& socket) {
    std::string data;
    auto [ec, n] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n", as_result);
    if (ec) co_return std::nullopt;
    const auto first = data.find(' ');
    const auto second = data.find(' ', first + 1);
    co_return data.substr(first + 1, second - first - 1);
}

// Reads one request head from a raw socket; false on EOF or error.
inline asio::awaitable<bool> read_head(tcp::socket& socket) {
    co_return (co_await read_target(socket)).has_value();
}

// Writes raw bytes; false when the peer has gone.
inline asio::awaitable<bool> try_write(tcp::socket& socket, std::string bytes) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), as_result);
    co_return !ec;
}

// Writes raw bytes; ignores errors (the peer may have gone).
inline asio::awaitable<void> write_raw(tcp::socket& socket, std::string bytes) {
    co_await try_write(socket, std::move(bytes));
}

// Behaviours of a peer that answers badly, for the client's failure tests; each serves one
// request per connection.

// Announces a body of `length` bytes and sends it one byte every `every`.
inline asio::awaitable<void> trickle_body(tcp::socket& socket, std::size_t length,
                                          std::chrono::milliseconds every) {
    if (!co_await read_head(socket)) co_return;
    if (!co_await try_write(
            socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n"))
        co_return;
    for (std::size_t i = 0; i < length; ++i) {
        co_await sleep(every);
        if (!co_await try_write(socket, "x")) co_return;
    }
}

// A chunked body that never ends, 64 KiB a chunk, until the peer goes away.
inline asio::awaitable<void> endless_chunks(tcp::socket& socket) {
    if (!co_await read_head(socket)) co_return;
    if (!co_await try_write(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
        co_return;
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
    while (co_await try_write(socket, chunk)) {
    }
}

// Waits until the peer closes the socket or `limit` passes.
inline asio::awaitable<void> wait_for_close(tcp::socket& socket, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    char byte;
    asio::steady_timer timer(socket.get_executor(), limit);
    co_await (socket.async_read_some(asio::buffer(&byte, 1), as_result) ||
              timer.async_wait(as_result));
}

}  // namespace stand_in

namespace stand_in {

// A one-shot signal between coroutines of one loop: wait() suspends until set().
class Event {
  public:
    explicit Event(const asio::any_io_executor& executor) : timer_(executor) {
        timer_.expires_at(asio::steady_timer::time_point::max());
    }
    asio::awaitable<void> wait() {
        while (!set_) co_await timer_.async_wait(as_result);
    }
    void set() {
        set_ = true;
        timer_.cancel();
    }

  private:
    asio::steady_timer timer_;
    bool set_ = false;
};

}  // namespace stand_in
