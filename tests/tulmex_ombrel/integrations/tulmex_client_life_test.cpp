// The client's life: closing and reconnecting, scoped use, the process-wide instance, pauses
// that hold only their own request, and an API key that stays out of the log.
#include "tulmex_ombrel/integrations/tulmex_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform/support/logging.hpp"
#include "tulmex_environment.hpp"
#include "tulmex_test_support.hpp"

namespace {

using namespace tulmex_test;
using namespace boost::asio::experimental::awaitable_operators;

// Covers two ways of failing, since each may log different text: a refused connection, which is
// tried twice, and a 401 answer from a live server.
TEST_F(TulmexClientTest, ApiKeyNeverReachesTheLog) {
    ombrel::support::LogCapture capture;
    const std::string key = "sekret-7f3a9";
    Server server(io, answering(401, R"({"detail": "bad token"})"));
    run(io, [&]() -> asio::awaitable<void> {
        for (std::string base : {refused_url(), server.url()}) {
            TulmexConfig config = config_for(base, 2);
            config.api_key = key;
            TulmexClient client(config, log.pause());
            co_await error_of(client.get_design_pools());
        }
    });
    // Without this check the loop below would pass on an empty log and prove nothing.
    EXPECT_FALSE(capture.lines().empty()) << "failed attempts are logged";
    for (const auto& line : capture.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

// A pause must hold only its own request: with an hour-long pause pending, another request
// on the same loop completes.
TEST_F(TulmexClientTest, PauseSuspendsOnlyTheWaitingRequest) {
    Server server(io, answering(200, kRuns));
    // With two attempts allowed, the refused first one leads into a single pause of an hour before
    // the second.
    run(io, [&]() -> asio::awaitable<void> {
        TulmexClient stuck(config_for(refused_url(), 2), {}, std::chrono::hours(1));
        TulmexClient healthy(config_for(server.url()));
        // The || operator finishes with the first operand that succeeds and cancels the other, and
        // index 1 names the healthy client. It also waits for the cancelled side to end, so the
        // pause must respond to cancellation or the test would last the hour.
        auto first = co_await (stuck.get_design_pools() || healthy.get_design_pools());
        EXPECT_EQ(first.index(), 1u);
    });
}

// A client connects lazily: it reports connected only after its first request or after enter().
// close() may be repeated and does not end the client's use, as the next request connects again.
TEST_F(TulmexClientTest, ClosedClientReconnectsAndScopeCloses) {
    Server server(io, answering(200, kRuns));
    run(io, [&]() -> asio::awaitable<void> {
        TulmexClient client(config_for(server.url()), log.pause());
        EXPECT_FALSE(client.is_connected());
        co_await client.get_design_pools();
        EXPECT_TRUE(client.is_connected());
        co_await client.close();
        EXPECT_FALSE(client.is_connected());
        co_await client.close();  // nothing to do
        co_await client.get_design_pools();
        EXPECT_TRUE(client.is_connected());
        {
            TulmexClient other(config_for(server.url()), log.pause());
            auto scope = co_await other.enter();
            EXPECT_TRUE(other.is_connected());
            co_await scope.client().get_design_pools();
        }
    });
    EXPECT_EQ(requests, 3);
    // One connection before close(), one after it, and one for the second client. Had close() kept
    // the first connection open for reuse, the count would be 2.
    EXPECT_EQ(server.accepted(), 3) << "close released the first connection";
}

// The environment is read when the instance is created, so new settings take effect only after
// close_tulmex_client() has dropped the old one. The two servers answer differently, two runs
// against none, which shows which address the current instance uses.
TEST_F(TulmexClientTest, ProcessWideInstanceFollowsTheEnvironment) {
    Server one(io, answering(200, kRuns));
    Server two(io, answering(200, R"({"runs": []})"));
    run(io, [&]() -> asio::awaitable<void> {
        {
            TulmexEnvironment env({{"TULMEX_BASE_URL", one.url()}, {"TULMEX_MAX_RETRIES", "1"}});
            auto a = co_await get_tulmex_client();
            auto b = co_await get_tulmex_client();
            EXPECT_EQ(a, b);
            EXPECT_TRUE(a->is_connected());
            EXPECT_EQ(a->config().max_retries, 1);
            EXPECT_EQ((co_await a->get_design_pools()).runs.size(), 2u);
            co_await close_tulmex_client();
            // The handle outlives the close, so callers still holding it see a disconnected client
            // rather than a dangling one.
            EXPECT_FALSE(a->is_connected());
        }
        {
            TulmexEnvironment env({{"TULMEX_BASE_URL", two.url()}, {"TULMEX_TIMEOUT", "abc"}});
            // The second round shows that a failed creation leaves no instance behind: the call
            // has to fail again instead of returning something half made.
            for (int i = 0; i < 2; ++i) {
                try {
                    co_await get_tulmex_client();
                    ADD_FAILURE() << "made a client from an unparsable TULMEX_TIMEOUT";
                } catch (const TulmexAPIError&) {
                    // This handler stands first so that a TulmexAPIError is reported here even if
                    // it could also be caught as a ValueError.
                    ADD_FAILURE() << "not an integration error";
                } catch (const ombrel::ValueError& e) {
                    EXPECT_NE(std::string(e.what()).find("TULMEX_TIMEOUT"), std::string::npos);
                }
            }
        }
        {
            TulmexEnvironment env({{"TULMEX_BASE_URL", two.url()}});
            auto c = co_await get_tulmex_client();
            EXPECT_TRUE((co_await c->get_design_pools()).runs.empty());
            // The instance is shared by the whole process, so it is closed here to keep it from
            // reaching later tests.
            co_await close_tulmex_client();
        }
    });
}

}  // namespace
