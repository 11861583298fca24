#pragma once
// In-process servers on loopback that the client tests talk to, and a way to run a test body
// as a coroutine with a hard deadline so that no case can hang.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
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
asio::awaitable<void> sleep(std::chrono::milliseconds d);

// A listener on 127.0.0.1 with an ephemeral port; each accepted socket goes to `session`.
class Server {
  public:
    using Session = std::function<asio::awaitable<void>(tcp::socket)>;

    Server(asio::io_context& io, Session session);
    ~Server();

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    int accepted() const { return accepted_; }
    void stop();

  private:
    asio::awaitable<void> accept_loop();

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
Server::Session http_session(Handler handler, int* requests = nullptr);

ServerResponse answer(int status, std::string body, const std::string& content_type = "text/plain");

// Reads one request head (up to the blank line) from a raw socket and returns its request
// target; nothing on EOF or error. The client sends no body and waits for each answer, so
// nothing of a next request is read with it.
asio::awaitable<std::optional<std::string>> read_target(tcp::socket& socket);

// Reads one request head from a raw socket; false on EOF or error.
asio::awaitable<bool> read_head(tcp::socket& socket);

// Writes raw bytes; false when the peer has gone.
asio::awaitable<bool> try_write(tcp::socket& socket, std::string bytes);

// Writes raw bytes; ignores errors (the peer may have gone).
asio::awaitable<void> write_raw(tcp::socket& socket, std::string bytes);

// Behaviours of a peer that answers badly, for the client's failure tests; each serves one
// request per connection.

// Announces a body of `length` bytes and sends it one byte every `every`.
asio::awaitable<void> trickle_body(tcp::socket& socket, std::size_t length,
                                   std::chrono::milliseconds every);

// A chunked body that never ends, 64 KiB a chunk, until the peer goes away.
asio::awaitable<void> endless_chunks(tcp::socket& socket);

// Waits until the peer closes the socket or `limit` passes.
asio::awaitable<void> wait_for_close(tcp::socket& socket, std::chrono::milliseconds limit);

// A one-shot signal between coroutines of one loop: wait() suspends until set().
class Event {
  public:
    explicit Event(const asio::any_io_executor& executor);
    asio::awaitable<void> wait();
    void set();

  private:
    asio::steady_timer timer_;
    bool set_ = false;
};

}  // namespace stand_in
