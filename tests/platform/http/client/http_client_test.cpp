#include "platform/http/client/http_client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/http/client/target.hpp"
#include "stand_in.hpp"

namespace {

using namespace ombrel::http::client;
using namespace stand_in;

TEST(ResolveUrl, FollowsReferenceResolution) {
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;
    } cases[] = {
        // A root-relative endpoint replaces the whole path of the base.
        {"http://tool:12344/api", "/experimental/designpool/",
         "http://tool:12344/experimental/designpool/"},
        {"http://tool:12344/api/", "items?page=2", "http://tool:12344/api/items?page=2"},
        {"http://tool:12344/api", "items", "http://tool:12344/items"},
        {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
        {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
        {"http://a/b/c/d;p?q", "//other/x", "http://other/x"},
        {"http://a/b", "https://elsewhere:8443/x", "https://elsewhere:8443/x"},
        {"", "http://absolute/only", "http://absolute/only"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_url(c.base, c.reference), c.expected) << c.reference;
    EXPECT_THROW(resolve_url("", "/relative"), TransportError);
    EXPECT_THROW(resolve_url("not a url", "/x"), TransportError);
}

TEST(MakeTarget, SplitsAbsoluteUrls) {
    Target t = make_target("http://[::1]:8080/p?q=1#frag", {{"a b", "c&d"}});
    EXPECT_FALSE(t.tls);
    EXPECT_EQ(t.host, "::1");
    EXPECT_EQ(t.port, 8080);
    EXPECT_EQ(t.host_field, "[::1]:8080");
    EXPECT_EQ(t.request_target, "/p?q=1&a%20b=c%26d");
    EXPECT_EQ(t.url, "http://[::1]:8080/p?q=1&a%20b=c%26d");
    EXPECT_EQ(t.peer(), "[::1]:8080");

    Target s = make_target("https://user:secret@Example.com");
    EXPECT_TRUE(s.tls);
    EXPECT_EQ(s.port, 443);
    EXPECT_EQ(s.host_field, "Example.com");
    EXPECT_EQ(s.request_target, "/");
    EXPECT_EQ(s.url.find("secret"), std::string::npos);
}

TEST(MakeTarget, RefusesWhatItCannotReach) {
    struct Case {
        const char* url;
        const char* fragment;
    } cases[] = {
        {"ftp://host/file", "Unsupported URL scheme 'ftp'"},
        {"http:///path", "without a host"},
        {"http://host:0/", "Invalid port"},
        {"http://host:99999/", "Invalid port"},
        {"http://ho st/", "Invalid URL"},
    };
    for (const auto& c : cases) {
        try {
            make_target(c.url);
            ADD_FAILURE() << c.url << " was accepted";
        } catch (const TransportError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

TEST(Timeouts, UniformFromSeconds) {
    EXPECT_EQ(Timeouts::uniform(0.25).read, std::chrono::milliseconds(250));
    EXPECT_EQ(Timeouts::uniform(0.25).pool_wait, std::chrono::milliseconds(250));
    EXPECT_EQ(Timeouts::uniform(std::numeric_limits<double>::infinity()).connect,
              Timeouts::unlimited);
    EXPECT_THROW(Timeouts::uniform(std::nan("")), ombrel::ValueError);
    EXPECT_THROW(Timeouts::uniform(-1), ombrel::ValueError);
}

class HttpClientTest : public ::testing::Test {
  protected:
    ClientOptions options(std::string base = "") {
        ClientOptions o;
        o.base_url = std::move(base);
        o.timeouts = Timeouts::uniform(2);
        return o;
    }
    asio::io_context io;
};

TEST_F(HttpClientTest, SendsMethodHeadersQueryAndBody) {
    ServerRequest seen;
    Server server(io, http_session([&](const ServerRequest& req) {
                      seen = req;
                      auto res = answer(201, "made");
                      res.set("X-Reply", "yes");
                      return res;
                  }));
    run(io, [&]() -> asio::awaitable<void> {
        ClientOptions o = options(server.url("/api/"));
        o.default_headers = {{"Authorization", "Bearer k"}, {"X-Default", "1"}};
        HttpClient client(io.get_executor(), o);
        RequestOptions ro;
        ro.headers = {{"x-default", "2"}};
        ro.params = {{"q", "1"}};
        ro.body = "payload";
        Response r = co_await client.request("POST", "things", ro);
        EXPECT_EQ(r.status, 201);
        EXPECT_EQ(r.header("x-reply").value_or(""), "yes");
        EXPECT_EQ(r.body, "made");
        EXPECT_EQ(r.url, server.url("/api/things?q=1"));
    });
    EXPECT_EQ(seen.method(), bhttp::verb::post);
    EXPECT_EQ(seen.target(), "/api/things?q=1");
    EXPECT_EQ(seen[bhttp::field::authorization], "Bearer k");
    EXPECT_EQ(seen.count("X-Default"), 1u);
    EXPECT_EQ(seen["X-Default"], "2");
    EXPECT_EQ(seen[bhttp::field::host], "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(seen.body(), "payload");
}

TEST_F(HttpClientTest, RedirectIsReturnedNotFollowed) {
    int requests = 0;
    Server server(io, http_session(
                          [](const ServerRequest& req) {
                              if (req.target() != "/old") return answer(200, "new place");
                              auto res = answer(302, "moved");
                              res.set(bhttp::field::location, "/new");
                              return res;
                          },
                          &requests));
    run(io, [&]() -> asio::awaitable<void> {
        HttpClient client(io.get_executor(), options(server.url()));
        Response r = co_await client.get("/old");
        EXPECT_EQ(r.status, 302);
        EXPECT_TRUE(r.is_redirect());
        EXPECT_EQ(r.header("Location").value_or(""), "/new");
        EXPECT_EQ(r.body, "moved");
    });
    EXPECT_EQ(requests, 1);
}

// Interim answers come before the final one on the same connection. Taking one for the final
// answer hands the request an empty body and leaves the real answer on the kept-alive
// connection, where the next request would read it as its own.
TEST_F(HttpClientTest, SkipsInterimAnswers) {
    struct Case {
        const char* name;
        std::vector<std::string> interim;
        bool pause;  // between the interim and the final answer, so they arrive apart
    } cases[] = {
        {"100 with the answer", {"HTTP/1.1 100 Continue\r\n\r\n"}, false},
        {"100, then the answer", {"HTTP/1.1 100 Continue\r\n\r\n"}, true},
        {"102 and 103 with fields, then the answer",
         {"HTTP/1.1 102 Processing\r\n\r\n",
          "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(io, [&c](tcp::socket s) -> asio::awaitable<void> {
            while (auto target = co_await read_target(s)) {
                for (const std::string& interim : c.interim) co_await write_raw(s, interim);
                if (c.pause) co_await sleep(50ms);
                const std::string body = "answer to " + *target;
                co_await write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body);
            }
        });
        run(io, [&]() -> asio::awaitable<void> {
            HttpClient client(io.get_executor(), options(server.url()));
            for (const char* path : {"/first", "/second"}) {
                Response r = co_await client.get(path);
                EXPECT_EQ(r.status, 200);
                EXPECT_EQ(r.body, std::string("answer to ") + path);
                EXPECT_FALSE(r.header("Link")) << "fields of an interim answer are not kept";
            }
        });
        EXPECT_EQ(server.accepted(), 1) << "both requests on the kept-alive connection";
    }
}

// A HEAD answer announces a length but carries no body; waiting for one would hang.
TEST_F(HttpClientTest, HeadAnswerHasNoBody) {
    Server server(io, [](tcp::socket s) -> asio::awaitable<void> {
        while (co_await read_head(s))
            co_await write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    });
    run(io, [&]() -> asio::awaitable<void> {
        HttpClient client(io.get_executor(), options());
        Response r = co_await client.request("HEAD", server.url("/x"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(client.pool_stats().idle, 1u);
    });
}

// Field values with line breaks would inject fields; the refusal must not echo the value.
TEST_F(HttpClientTest, RefusesHeaderInjection) {
    ClientOptions bad = options();
    bad.default_headers = {{"Authorization", "Bearer secret\r\nX-Evil: 1"}};
    try {
        HttpClient client(io.get_executor(), bad);
        ADD_FAILURE() << "accepted";
    } catch (const TransportError& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
    int requests = 0;
    Server server(io,
                  http_session([](const ServerRequest&) { return answer(200, ""); }, &requests));
    run(io, [&]() -> asio::awaitable<void> {
        HttpClient client(io.get_executor(), options());
        RequestOptions ro;
        ro.headers = {{"X-Name", "a\nb"}};
        EXPECT_THROW(co_await client.get(server.url(), ro), TransportError);
        ro.headers = {{"Bad Name", "v"}};
        EXPECT_THROW(co_await client.get(server.url(), ro), TransportError);
    });
    EXPECT_EQ(requests, 0);
}

}  // namespace
