/*
 * Exercises TulmexClient against small local servers that refuse, stay silent, trickle, overflow
 * or answer with a chosen status and body. Each test builds a config, runs a coroutine on the
 * shared io context and uses error_of to turn the expected failure into a value it can inspect.
 * The fixture's request count, recorded requests and recorded pauses then tell how many attempts
 * were made and what was sent. Together the tests separate failures that are retried, such as
 * refused connections and timeouts, from answers that end the call at once.
 */
#include "tulmex_ombrel/integrations/tulmex_client.hpp"

#include <gtest/gtest.h>

#include "tulmex_test_support.hpp"

namespace {

using namespace tulmex_test;

// The retries setting counts all attempts, the first included, so n attempts have n - 1 pauses
// between them. Pauses start at one second and double: 4 attempts wait 1, 2 and 4 seconds, and 1
// attempt never waits.
TEST_F(TulmexClientTest, RefusedConnectionUsesEveryAttemptWithGrowingPauses) {
    struct Case {
        int retries;
        std::vector<std::chrono::milliseconds> pauses;
    } cases[] = {{3, {std::chrono::seconds(1), std::chrono::seconds(2)}},
                 {4, {std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)}},
                 {1, {}}};
    for (const auto& c : cases) {
        // The pause log belongs to the fixture and would otherwise carry the pauses of the
        // previous case into this comparison.
        log.pauses.clear();
        run(io, [&]() -> asio::awaitable<void> {
            TulmexClient client(config_for(refused_url(), c.retries), log.pause());
            TulmexAPIError e = co_await error_of(client.get_design_pools());
            // Searching with rfind from position 0 can match only at the start, so this is a
            // prefix test.
            EXPECT_EQ(std::string(e.what()).rfind("Request error: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos);
            // A status is set only when an HTTP answer came back as an error; a refused connection
            // has none.
            EXPECT_FALSE(e.status);
        });
        EXPECT_EQ(log.pauses, c.pauses) << c.retries << " attempts";
    }
}

// Zero or a negative count means no attempt at all, so the server must not even see a connection.
// The generic message is used because there is no underlying error to quote.
TEST_F(TulmexClientTest, NoAttemptSendsNothing) {
    Server server(io, answering(200, kRuns));
    run(io, [&]() -> asio::awaitable<void> {
        for (int retries : {0, -2}) {
            TulmexClient client(config_for(server.url(), retries), log.pause());
            TulmexAPIError e = co_await error_of(client.get_design_pools());
            EXPECT_STREQ(e.what(), "Request failed after retries");
            EXPECT_FALSE(e.status);
        }
    });
    EXPECT_EQ(server.accepted(), 0);
    EXPECT_TRUE(log.pauses.empty());
}

// The text after the status depends on the body. A string in detail is shown without quotes, and a
// detail of another type is shown as JSON text. A body that is not JSON, or has no detail member,
// is shown as it came. Even 500 and 503 end the call after one request.
TEST_F(TulmexClientTest, ErrorAnswerFailsAtOnceWithItsDetail) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    } cases[] = {
        {404, R"({"detail": "Run 9 not found"})", "Tulmex API error: 404 - Run 9 not found"},
        {500, "Internal kaboom <html>", "Tulmex API error: 500 - Internal kaboom <html>"},
        {500, R"({"error": "x"})", R"(Tulmex API error: 500 - {"error": "x"})"},
        {503, R"({"detail": {"code": 7, "why": ["busy"]}})",
         R"(Tulmex API error: 503 - {"code": 7, "why": ["busy"]})"},
        {400, R"({"detail": 12})", "Tulmex API error: 400 - 12"},
        {401, "", "Tulmex API error: 401 - "},
        {403, "[1, 2]", "Tulmex API error: 403 - [1, 2]"},
    };
    for (const auto& c : cases) {
        // The counter lives in the fixture while the server is made anew for each case, so it has
        // to be reset by hand.
        requests = 0;
        Server server(io, answering(c.status, c.body));
        run(io, [&]() -> asio::awaitable<void> {
            TulmexClient client(config_for(server.url()), log.pause());
            TulmexAPIError e = co_await error_of(client.get_design_pool_data(9));
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.status, c.status);
        });
        EXPECT_EQ(requests, 1) << c.status << " is never retried";
    }
    EXPECT_TRUE(log.pauses.empty());
}

// The timeout limits how long the client waits for data. Unlike an error answer, running into it
// is retried, hence two requests with a pause of one second between them.
TEST_F(TulmexClientTest, SilentToolTimesOutOnEveryAttempt) {
    Server server(io, [this](tcp::socket s) -> asio::awaitable<void> {
        if (co_await read_head(s)) ++requests;
        // Holds the socket open without writing. Returning at once would close it, and the client
        // would see a dropped connection instead of silence.
        co_await wait_for_close(s, 5s);
    });
    run(io, [&]() -> asio::awaitable<void> {
        TulmexClient client(config_for(server.url(), 2, 0.2), log.pause());
        TulmexAPIError e = co_await error_of(client.get_design_pools());
        EXPECT_EQ(std::string(e.what()),
                  "Request timeout: Timed out waiting for data of the answer from 127.0.0.1:" +
                      std::to_string(server.port()) + " after 0.2 s");
        EXPECT_FALSE(e.status);
    });
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(log.pauses, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
}

// Each attempt has a deadline of its own: the second attempt is made and cut off in turn.
TEST_F(TulmexClientTest, TricklingToolIsCutOffByTheDeadlineOfEachAttempt) {
    Server server(io, [this](tcp::socket s) -> asio::awaitable<void> {
        ++requests;
        co_await trickle_body(s, 70, 100ms);
    });
    run(io, [&]() -> asio::awaitable<void> {
        // The timeout of 2 s is longer than the deadline of 0.5 s, so only the deadline can end an
        // attempt that early, and the message has to name it.
        TulmexConfig config = config_for(server.url(), 2, 2.0);
        config.request_deadline = 0.5;
        TulmexClient client(config, log.pause());
        TulmexAPIError e = co_await error_of(client.get_design_pools());
        EXPECT_EQ(std::string(e.what()), "Request timeout: Timed out: the request to 127.0.0.1:" +
                                             std::to_string(server.port()) +
                                             " did not finish within 0.5 s");
        EXPECT_FALSE(e.status);
    });
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(log.pauses, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
}

// A chunked answer does not announce its total size, so the limit must be applied while the body
// arrives; otherwise this call would keep collecting data. Here 1 << 20 gives the 1048576 bytes
// quoted in the message.
TEST_F(TulmexClientTest, EndlessChunkedAnswerStopsAtTheBodyLimit) {
    Server server(io, [](tcp::socket s) -> asio::awaitable<void> { co_await endless_chunks(s); });
    run(io, [&]() -> asio::awaitable<void> {
        TulmexConfig config = config_for(server.url(), 1);
        config.max_body_bytes = 1 << 20;
        TulmexClient client(config, log.pause());
        TulmexAPIError e = co_await error_of(client.get_design_pool_data(3));
        EXPECT_EQ(std::string(e.what()),
                  "Request error: The answer from 127.0.0.1:" + std::to_string(server.port()) +
                      " has a body larger than the limit of 1048576 bytes");
        EXPECT_FALSE(e.status);
    });
}

// Statuses 204 and 302 are not treated as API errors: their bodies go to the parser like that of a
// 200. The error therefore carries no status and says what was wrong with the content, including
// the path of the offending member. A failed parse is not retried.
TEST_F(TulmexClientTest, AnswersThatAreNotTheRecordFailTheParse) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    } cases[] = {
        {200, "<html>runs</html>", "Failed to parse design pools response: the body is not JSON"},
        {200, "", "Failed to parse design pools response: the body is empty, not JSON"},
        {200, "[]", "Failed to parse design pools response: expected an object, got list"},
        {200, R"({"items": []})", "Failed to parse design pools response: runs: field required"},
        {200, R"({"runs": [{"name": "r", "runid": "3"}]})",
         "Failed to parse design pools response: runs[0].runid: expected a number, got string"},
        {302, "moved", "Failed to parse design pools response: the body is not JSON"},
        {204, "", "Failed to parse design pools response: the body is empty, not JSON"},
    };
    for (const auto& c : cases) {
        requests = 0;
        Server server(io, http_session(
                              [&](const ServerRequest&) {
                                  auto res = answer(c.status, c.body);
                                  // A redirect to a perfectly good answer must still not be
                                  // followed.
                                  if (c.status == 302) res.set("Location", "/runs-elsewhere");
                                  return res;
                              },
                              &requests));
        run(io, [&]() -> asio::awaitable<void> {
            TulmexClient client(config_for(server.url()), log.pause());
            TulmexAPIError e = co_await error_of(client.get_design_pools());
            // Only the beginning is compared, which leaves room for further detail after the
            // expected text.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            EXPECT_FALSE(e.status);
        });
        // A second request would mean either a retry or a followed redirect.
        EXPECT_EQ(requests, 1) << c.body;
    }
}

// The message speaks of a design pool response in the singular, which tells this call's failures
// from those of get_design_pools.
TEST_F(TulmexClientTest, PoolWithoutDesignsMemberFailsItsParse) {
    Server server(
        io, answering(200, R"({"constraints": [], "design_variables": [], "evaluations": []})"));
    run(io, [&]() -> asio::awaitable<void> {
        TulmexClient client(config_for(server.url()), log.pause());
        TulmexAPIError e = co_await error_of(client.get_design_pool_data(3));
        EXPECT_STREQ(e.what(), "Failed to parse design pool response: designs: field required");
    });
}

// Endpoint paths start at the root of the host, so a path in the base URL is replaced, not
// extended: with /api as its path the request still goes to /experimental/designpool/. An absolute
// URL given to resolve_endpoint comes back unchanged.
TEST_F(TulmexClientTest, EndpointsReplaceThePathOfTheBaseUrl) {
    Server server(io, http_session(
                          [this](const ServerRequest& req) {
                              seen.push_back(req);
                              // One server plays both endpoints: the list path ends in a slash,
                              // while a single pool's path ends in its id.
                              return answer(200, req.target().ends_with("/") ? kRuns : kPool);
                          },
                          &requests));
    run(io, [&]() -> asio::awaitable<void> {
        TulmexClient client(config_for(server.url("/api")), log.pause());
        DesignRuns runs = co_await client.get_design_pools();
        EXPECT_EQ(runs.runs.size(), 2u);
        // An ASSERT macro returns from the function, which a coroutine does not allow, so the size
        // is tested again before indexing.
        if (runs.runs.size() == 2) {
            EXPECT_EQ(runs.runs[1].name, "second");
        }
        DesignsOfRun pool = co_await client.get_design_pool_data(-7);
        EXPECT_TRUE(pool.designs.empty());
        EXPECT_EQ(client.resolve_endpoint("https://other:1/x"), "https://other:1/x");
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target(), "/experimental/designpool/");
    EXPECT_EQ(seen[1].target(), "/experimental/designpool/-7");
    EXPECT_EQ(seen[0].method(), bhttp::verb::get);
    EXPECT_EQ(seen[0].body(), "");
    EXPECT_EQ(server.accepted(), 1) << "one kept-alive connection";
}

// Each case sends two requests through one client, which shows that the header is treated alike on
// the first request and on a reused client.
TEST_F(TulmexClientTest, BearerHeaderOnlyForAKey) {
    struct Case {
        std::optional<std::string> key;
        const char* header;  // null: absent
    } cases[] = {{std::nullopt, nullptr}, {"", nullptr}, {"k-123", "Bearer k-123"}};
    Server server(io, answering(200, kRuns));
    run(io, [&]() -> asio::awaitable<void> {
        for (const auto& c : cases) {
            TulmexConfig config = config_for(server.url());
            config.api_key = c.key;
            TulmexClient client(config, log.pause());
            co_await client.get_design_pools();
            co_await client.get_design_pools();
        }
    });
    // Three cases with two requests each. The exact count matters because the loop below derives
    // the case from the index, and a seventh request would reach past the array.
    ASSERT_EQ(seen.size(), 6u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Requests 0 and 1 belong to case 0, 2 and 3 to case 1, 4 and 5 to case 2.
        const auto& c = cases[i / 2];
        auto it = seen[i].find(bhttp::field::authorization);
        if (c.header)
            EXPECT_EQ(it->value(), c.header);
        else
            EXPECT_EQ(it, seen[i].end()) << "request " << i;
    }
}

}  // namespace
