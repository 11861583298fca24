// The stand-in servers and peer behaviours of the client tests, compiled once for every test
// program that uses them.
#include "stand_in.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace stand_in {

// A cancelled wait returns early instead of throwing, because as_result delivers the error as a
// value and it is dropped here.
asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(as_result);
}

namespace {

// The session's closure is copied into this frame: a coroutine lambda's captures live in the
// closure, which must outlive the server when a session runs on after it.
asio::awaitable<void> run_session(Server::Session session, tcp::socket socket) {
    co_await session(std::move(socket));
}

}  // namespace

// Port 0 lets the system pick a free port. port_ is declared after acceptor_ and reads the number
// from it, so url() still works once the acceptor is closed.
Server::Server(asio::io_context& io, Session session)
    : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      session_(std::move(session)) {
    // The acceptor is already listening here, so a client may connect before the loop first runs.
    asio::co_spawn(io, accept_loop(), asio::detached);
}

Server::~Server() {
    stop();
}

std::string Server::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Closing makes the pending accept fail, which ends accept_loop; sessions already started go on.
// The error_code overload lets the destructor repeat the call without throwing.
void Server::stop() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

asio::awaitable<void> Server::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor_.async_accept(as_result);
        if (ec) co_return;
        // Counts connections, not requests: three requests over one kept-alive connection add one.
        ++accepted_;
        asio::co_spawn(acceptor_.get_executor(), run_session(session_, std::move(socket)),
                       asio::detached);
    }
}

Server::Session http_session(Handler handler, int* requests) {
    return [handler, requests](tcp::socket socket) -> asio::awaitable<void> {
        beast::tcp_stream stream(std::move(socket));
        // Kept across requests, since a read may take in bytes of the next one.
        beast::flat_buffer buffer;
        for (;;) {
            ServerRequest req;
            auto [ec, n] = co_await bhttp::async_read(stream, buffer, req, as_result);
            if (ec) co_return;
            if (requests) ++*requests;
            ServerResponse res = handler(req);
            // The version comes before keep_alive(), which writes the Connection field according
            // to it; prepare_payload() sets Content-Length from the final body.
            res.version(11);
            res.prepare_payload();
            if (!req.keep_alive()) res.keep_alive(false);
            auto [wec, wn] = co_await bhttp::async_write(stream, res, as_result);
            if (wec || !res.keep_alive()) co_return;
        }
    };
}

ServerResponse answer(int status, std::string body, const std::string& content_type) {
    ServerResponse res{static_cast<bhttp::status>(status), 11};
    res.set(bhttp::field::content_type, content_type);
    res.body() = std::move(body);
    return res;
}

asio::awaitable<std::optional<std::string>> read_target(tcp::socket& socket) {
    std::string data;
    auto [ec, n] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n", as_result);
    if (ec) co_return std::nullopt;
    const auto first = data.find(' ');
    const auto second = data.find(' ', first + 1);
    // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from 4: "/x".
    co_return data.substr(first + 1, second - first - 1);
}

asio::awaitable<bool> read_head(tcp::socket& socket) {
    co_return (co_await read_target(socket)).has_value();
}

// Taken by value so that the coroutine frame owns the bytes until the write ends; asio::buffer
// only points at them.
asio::awaitable<bool> try_write(tcp::socket& socket, std::string bytes) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), as_result);
    co_return !ec;
}

asio::awaitable<void> write_raw(tcp::socket& socket, std::string bytes) {
    co_await try_write(socket, std::move(bytes));
}

asio::awaitable<void> trickle_body(tcp::socket& socket, std::size_t length,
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

asio::awaitable<void> endless_chunks(tcp::socket& socket) {
    if (!co_await read_head(socket)) co_return;
    if (!co_await try_write(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
        co_return;
    // Chunk sizes are hexadecimal: 10000 is 0x10000, or 65536 bytes, and must match the data. The
    // ending zero chunk is never sent.
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
    while (co_await try_write(socket, chunk)) {
    }
}

asio::awaitable<void> wait_for_close(tcp::socket& socket, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    char byte;
    asio::steady_timer timer(socket.get_executor(), limit);
    // With as_result a closed socket counts as a finished read. A throwing read would count as
    // failed, and || would wait on for the timer.
    co_await (socket.async_read_some(asio::buffer(&byte, 1), as_result) ||
              timer.async_wait(as_result));
}

Event::Event(const asio::any_io_executor& executor) : timer_(executor) {
    // This deadline is never reached, so only cancel() wakes a waiter.
    timer_.expires_at(asio::steady_timer::time_point::max());
}

asio::awaitable<void> Event::wait() {
    while (!set_) co_await timer_.async_wait(as_result);
}

void Event::set() {
    // Set before the cancel, because wait() loops until it sees the flag; a later wait() returns
    // at once.
    set_ = true;
    timer_.cancel();
}

}  // namespace stand_in
