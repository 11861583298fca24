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
