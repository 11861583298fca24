// Every way an exchange can fail ends in the right error, in its time-out, never in a hang.
#include "platform/http/client/http_client.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "stand_in.hpp"

namespace {

using namespace ombrel::http::client;
using namespace stand_in;

// What a failed request turned into: the phase of a time-out, or none for TransportError.
struct Failure {
    std::optional<Phase> timeout;
    std::string message;
};

asio::awaitable<Failure> failure_of(HttpClient& client, std::string url, RequestOptions ro = {}) {
    try {
        Response r = co_await client.request(ro.body ? "POST" : "GET", std::move(url), ro);
        ADD_FAILURE() << "answered with status " << r.status;
        co_return Failure{};
    } catch (const TimeoutError& e) {
        co_return Failure{e.phase(), e.what()};
    } catch (const TransportError& e) {
        co_return Failure{std::nullopt, e.what()};
    }
}

asio::awaitable<void> hold(tcp::socket& s) {
    co_await wait_for_close(s, 5s);
}

asio::awaitable<void> reset(tcp::socket& s) {
    s.set_option(asio::socket_base::linger(true, 0));
    s.close();
    co_return;
}

// Answers with `head` (a status line and fields) to the first request, then holds.
Server::Session answers(std::string head) {
    return [head](tcp::socket s) -> asio::awaitable<void> {
        co_await read_head(s);
        co_await write_raw(s, head);
        co_await hold(s);
    };
}

TEST(ClientFailures, EachEndsInItsError) {
    struct Case {
        const char* name;
        Server::Session session;
        std::optional<Phase> timeout;
        const char* fragment;
        std::size_t body_bytes = 0;  // sent with the request
    };
    const std::string big(2 << 20, 'x');
    Case cases[] = {
        {"never answers",
         [](tcp::socket s) -> asio::awaitable<void> {
             co_await read_head(s);
             co_await hold(s);
         },
         Phase::READ, "waiting for data of the answer"},
        {"never reads a large request",
         [](tcp::socket) -> asio::awaitable<void> { co_await sleep(5s); }, Phase::SEND,
         "sending the request", 64u << 20},
        {"closes without answering",
         [](tcp::socket s) -> asio::awaitable<void> { co_await read_head(s); }, std::nullopt,
         "closed the connection without answering"},
        {"closes mid-answer",
         [](tcp::socket s) -> asio::awaitable<void> {
             co_await read_head(s);
             co_await write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
         },
         std::nullopt, "in the middle of the answer"},
        {"resets mid-answer",
         [](tcp::socket s) -> asio::awaitable<void> {
             co_await read_head(s);
             co_await write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
             co_await sleep(50ms);
             co_await reset(s);
         },
         std::nullopt, "reset"},
        {"speaks another protocol",
         [](tcp::socket s) -> asio::awaitable<void> {
             co_await read_head(s);
             co_await write_raw(s, "220 mail.example ESMTP ready\r\n\r\n");
             co_await hold(s);
         },
         std::nullopt, "Invalid HTTP answer"},
        {"announces a huge body",
         [](tcp::socket s) -> asio::awaitable<void> {
             co_await read_head(s);
             co_await write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\nxx");
             co_await hold(s);
         },
         std::nullopt, "body larger than the limit of 1048576 bytes"},
        {"streams a huge body",
         [&big](tcp::socket s) -> asio::awaitable<void> {
             co_await read_head(s);
             co_await write_raw(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
             for (int i = 0; i < 4; ++i) co_await write_raw(s, "200000\r\n" + big + "\r\n");
             co_await hold(s);
         },
         std::nullopt, "body larger than the limit"},
        {"sends a huge header",
         [](tcp::socket s) -> asio::awaitable<void> {
             co_await read_head(s);
             co_await write_raw(s, "HTTP/1.1 200 OK\r\nX-Big: " + std::string(100000, 'h') +
                                       "\r\nContent-Length: 0\r\n\r\n");
             co_await hold(s);
         },
         std::nullopt, "header larger than the limit"},
        // The connection would now speak another protocol, which nobody here can read.
        {"switches protocols",
         answers("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\n\r\n"),
         std::nullopt, "switched protocols (101)"},
        // Statuses outside 100-599 are invalid; passed on, they would become someone's
        // answer status.
        {"status 999", answers("HTTP/1.1 999 Odd\r\nContent-Length: 0\r\n\r\n"), std::nullopt,
         "status 999 is outside 100-599"},
        {"status 600", answers("HTTP/1.1 600 Odd\r\nContent-Length: 2\r\n\r\n{}"), std::nullopt,
         "status 600 is outside 100-599"},
        {"status 099", answers("HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n"), std::nullopt,
         "status 99 is outside 100-599"},
        {"four-digit status", answers("HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"),
         std::nullopt, "Invalid HTTP answer"},
        {"status that is no number", answers("HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n"),
         std::nullopt, "Invalid HTTP answer"},
    };
    asio::io_context io;
    run(io, [&]() -> asio::awaitable<void> {
        for (auto& c : cases) {
            Server server(io, c.session);
            ClientOptions o;
            o.timeouts = Timeouts::uniform(0.3);
            o.max_body_bytes = 1 << 20;
            HttpClient client(io.get_executor(), o);
            RequestOptions ro;
            if (c.body_bytes) ro.body = std::string(c.body_bytes, 'b');
            Failure f = co_await failure_of(client, server.url("/x"), ro);
            EXPECT_EQ(f.timeout, c.timeout) << c.name << ": " << f.message;
            EXPECT_NE(f.message.find(c.fragment), std::string::npos) << c.name << ": " << f.message;
            EXPECT_NE(f.message.find("127.0.0.1:" + std::to_string(server.port())),
                      std::string::npos)
                << c.name << ": the text names the peer: " << f.message;
        }
    });
}

// The phase limits bound each wait; the deadline bounds the whole request, however the peer
// spreads out its bytes. Each request has a deadline of its own.
TEST(ClientFailures, DeadlineEndsTheWholeRequest) {
    struct Case {
        const char* name;
        Server::Session session;
    } cases[] = {
        {"trickles its body",
         [](tcp::socket s) -> asio::awaitable<void> { co_await trickle_body(s, 70, 100ms); }},
        {"sends interim answers without end",
         [](tcp::socket s) -> asio::awaitable<void> {
             co_await read_head(s);
             while (co_await try_write(s, "HTTP/1.1 100 Continue\r\n\r\n")) co_await sleep(100ms);
         }},
    };
    asio::io_context io;
    run(io, [&]() -> asio::awaitable<void> {
        ClientOptions o;
        o.timeouts = Timeouts::uniform(2);
        o.deadline = std::chrono::milliseconds(500);
        for (auto& c : cases) {
            Server server(io, c.session);
            HttpClient client(io.get_executor(), o);
            Failure f = co_await failure_of(client, server.url("/x"));
            EXPECT_EQ(f.timeout, Phase::DEADLINE) << c.name << ": " << f.message;
            EXPECT_EQ(f.message, "Timed out: the request to 127.0.0.1:" +
                                     std::to_string(server.port()) + " did not finish within 0.5 s")
                << c.name;
        }

        // Well past one deadline after the client was made, a quick request still succeeds.
        Server quick(io, http_session([](const ServerRequest&) { return answer(200, "ok"); }));
        HttpClient client(io.get_executor(), o);
        co_await sleep(700ms);
        Response r = co_await client.get(quick.url("/"));
        EXPECT_EQ(r.body, "ok");
    });
}

TEST(ClientFailures, RefusedConnection) {
    asio::io_context io;
    // A port that was just free: nobody listens there.
    std::uint16_t port;
    {
        tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = probe.local_endpoint().port();
    }
    run(io, [&]() -> asio::awaitable<void> {
        HttpClient client(io.get_executor(), {});
        Failure f = co_await failure_of(client, "http://127.0.0.1:" + std::to_string(port) + "/");
        EXPECT_FALSE(f.timeout);
        EXPECT_NE(f.message.find("Connection refused"), std::string::npos) << f.message;
    });
}

// A listener whose accept queue is full drops further connection attempts (Linux), so the
// handshake never completes: a connect time-out that needs no outside network.
TEST(ClientFailures, ConnectTimeOut) {
    asio::io_context io;
    tcp::acceptor listener(io);
    listener.open(tcp::v4());
    listener.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    listener.listen(0);
    tcp::socket filler(io);
    filler.connect(listener.local_endpoint());
    run(io, [&]() -> asio::awaitable<void> {
        ClientOptions o;
        o.timeouts.connect = std::chrono::milliseconds(200);
        HttpClient client(io.get_executor(), o);
        const auto port = std::to_string(listener.local_endpoint().port());
        Failure f = co_await failure_of(client, "http://127.0.0.1:" + port + "/");
        EXPECT_EQ(f.timeout, Phase::CONNECT) << f.message;
        EXPECT_EQ(f.message, "Timed out connecting to 127.0.0.1:" + port + " after 0.2 s");
    });
}

TEST(ClientFailures, UnsupportedUrl) {
    asio::io_context io;
    run(io, [&]() -> asio::awaitable<void> {
        HttpClient client(io.get_executor(), {});
        Failure f = co_await failure_of(client, "ftp://127.0.0.1/file");
        EXPECT_NE(f.message.find("Unsupported URL scheme"), std::string::npos) << f.message;
        f = co_await failure_of(client, "/relative/without/base");
        EXPECT_NE(f.message.find("without a base URL"), std::string::npos) << f.message;
    });
}

}  // namespace
