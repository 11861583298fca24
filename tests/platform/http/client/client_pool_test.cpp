// Keep-alive reuse, the per-origin cap and its waiting queue, and what closing releases.
#include "platform/http/client/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <memory>

#include "stand_in.hpp"

namespace {

using namespace ombrel::http::client;
using namespace stand_in;
using namespace boost::asio::experimental::awaitable_operators;

ClientOptions pooled(std::size_t max_per_origin = 10) {
    ClientOptions o;
    o.timeouts = Timeouts::uniform(2);
    o.max_connections_per_origin = max_per_origin;
    return o;
}

// "200", or the kind of failure, so that concurrent requests can be compared after the fact.
asio::awaitable<std::string> outcome(asio::awaitable<Response> request) {
    try {
        Response r = co_await std::move(request);
        co_return std::to_string(r.status);
    } catch (const TimeoutError& e) {
        co_return "timeout: " + std::string(phase_name(e.phase()));
    } catch (const TransportError& e) {
        co_return "transport: " + std::string(e.what());
    }
}

TEST(ClientPool, KeepAliveReusesOneConnection) {
    struct Case {
        const char* name;
        bool server_closes;
        int connections;
        std::size_t idle_after;
    } cases[] = {{"keep-alive", false, 1, 1}, {"Connection: close", true, 3, 0}};
    for (const auto& c : cases) {
        asio::io_context io;
        Server server(io, http_session([&](const ServerRequest&) {
                          auto res = answer(200, "ok");
                          res.keep_alive(!c.server_closes);
                          return res;
                      }));
        run(io, [&]() -> asio::awaitable<void> {
            HttpClient client(io.get_executor(), pooled());
            for (int i = 0; i < 3; ++i) EXPECT_EQ((co_await client.get(server.url())).body, "ok");
            EXPECT_EQ(client.pool_stats().idle, c.idle_after) << c.name;
        });
        EXPECT_EQ(server.accepted(), c.connections) << c.name;
    }
}

// The server drops an idle keep-alive connection; the next request must not fail for it when
// it can safely be sent again, and must fail when it might not be.
TEST(ClientPool, StaleIdleConnectionIsReplacedForRepeatableRequests) {
    struct Case {
        const char* method;
        bool succeeds;
    } cases[] = {{"GET", true}, {"DELETE", true}, {"POST", false}};
    for (const auto& c : cases) {
        asio::io_context io;
        Server server(io, [](tcp::socket s) -> asio::awaitable<void> {
            if (!co_await read_head(s)) co_return;
            co_await write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        });  // returns, closing the socket behind the client's back
        run(io, [&]() -> asio::awaitable<void> {
            HttpClient client(io.get_executor(), pooled());
            EXPECT_EQ((co_await client.request(c.method, server.url())).status, 200);
            EXPECT_EQ(client.pool_stats().idle, 1u);
            co_await sleep(50ms);  // let the FIN arrive
            std::string second = co_await outcome(client.request(c.method, server.url()));
            if (c.succeeds)
                EXPECT_EQ(second, "200") << c.method;
            else
                EXPECT_NE(second.find("closed the connection without answering"), std::string::npos)
                    << c.method << ": " << second;
        });
        EXPECT_EQ(server.accepted(), c.succeeds ? 2 : 1) << c.method;
    }
}

TEST(ClientPool, RequestWaitsForTheFreeConnection) {
    asio::io_context io;
    Server server(io, [](tcp::socket s) -> asio::awaitable<void> {
        while (co_await read_head(s)) {
            co_await sleep(20ms);
            co_await write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
    });
    run(io, [&]() -> asio::awaitable<void> {
        HttpClient client(io.get_executor(), pooled(1));
        auto [a, b, c] =
            co_await (outcome(client.get(server.url())) && outcome(client.get(server.url())) &&
                      outcome(client.get(server.url())));
        EXPECT_EQ(a, "200");
        EXPECT_EQ(b, "200");
        EXPECT_EQ(c, "200");
    });
    EXPECT_EQ(server.accepted(), 1);
}

TEST(ClientPool, WaitForAFreeConnectionTimesOut) {
    asio::io_context io;
    Event release(io.get_executor());
    Server server(io, [&](tcp::socket s) -> asio::awaitable<void> {
        co_await read_head(s);
        co_await release.wait();
        co_await write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        co_await wait_for_close(s, 5s);
    });
    run(io, [&]() -> asio::awaitable<void> {
        ClientOptions o = pooled(1);
        o.timeouts.pool_wait = std::chrono::milliseconds(100);
        HttpClient client(io.get_executor(), o);
        auto second = [&]() -> asio::awaitable<std::string> {
            std::string s = co_await outcome(client.get(server.url()));
            release.set();
            co_return s;
        };
        auto [a, b] = co_await (outcome(client.get(server.url())) && second());
        EXPECT_EQ(a, "200");
        EXPECT_EQ(b, "timeout: pool wait");
        EXPECT_EQ(client.pool_stats().waiting, 0u);
        EXPECT_EQ(client.pool_stats().leased, 0u);
    });
}

TEST(ClientPool, CloseReleasesConnectionsAndFailsWaiters) {
    asio::io_context io;
    Event release(io.get_executor());
    int peer_closed = 0;
    Server server(io, [&](tcp::socket s) -> asio::awaitable<void> {
        while (co_await read_head(s)) {
            co_await release.wait();
            co_await write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
        ++peer_closed;
    });
    run(io, [&]() -> asio::awaitable<void> {
        HttpClient client(io.get_executor(), pooled(1));
        auto closer = [&]() -> asio::awaitable<std::string> {
            co_await sleep(20ms);  // both requests are under way: one sent, one waiting
            EXPECT_EQ(client.pool_stats().waiting, 1u);
            client.close();
            release.set();
            co_return "";
        };
        auto [a, b, ignored] = co_await (outcome(client.get(server.url())) &&
                                         outcome(client.get(server.url())) && closer());
        EXPECT_EQ(a, "200") << "a request under way finishes";
        EXPECT_EQ(b, "transport: The HTTP client is closed");
        EXPECT_EQ(client.pool_stats().idle, 0u);
        EXPECT_EQ(co_await outcome(client.get(server.url())),
                  "transport: The HTTP client is closed");
        for (int i = 0; i < 100 && peer_closed == 0; ++i) co_await sleep(10ms);
        EXPECT_EQ(peer_closed, 1) << "the connection was closed, not kept";
    });
}

TEST(ClientPool, RequestOutlivesTheClientObject) {
    asio::io_context io;
    Event release(io.get_executor());
    Server server(io, [&](tcp::socket s) -> asio::awaitable<void> {
        co_await read_head(s);
        co_await release.wait();
        co_await write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
    });
    run(io, [&]() -> asio::awaitable<void> {
        auto client = std::make_unique<HttpClient>(io.get_executor(), pooled());
        auto request = client->get(server.url());
        auto dropper = [&]() -> asio::awaitable<std::string> {
            co_await sleep(20ms);
            client.reset();
            release.set();
            co_return "";
        };
        auto [a, ignored] = co_await (outcome(std::move(request)) && dropper());
        EXPECT_EQ(a, "200");
    });
}

// A client that outlives its event loop (a process-wide one, say) with a pooled connection
// must not touch the dead loop when it goes.
TEST(ClientPool, ClientOutlivesItsLoop) {
    std::unique_ptr<HttpClient> client;
    {
        asio::io_context io;
        Server server(io, http_session([](const ServerRequest&) { return answer(200, "ok"); }));
        client = std::make_unique<HttpClient>(io.get_executor(), pooled());
        run(io, [&]() -> asio::awaitable<void> {
            EXPECT_EQ((co_await client->get(server.url())).status, 200);
            EXPECT_EQ(client->pool_stats().idle, 1u);
        });
    }
    EXPECT_TRUE(client->is_closed());
    EXPECT_EQ(client->pool_stats().idle, 0u);
    client.reset();
}

}  // namespace
