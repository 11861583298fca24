// The cross-origin policy, as browsers meet it through the server.
#include "platform/http/cors.hpp"

#include <gtest/gtest.h>

#include "sample_app.hpp"
#include "test_server.hpp"

namespace ombrel::http {
namespace {

using testing::HeaderList;
using testing::HttpResult;
using testing::TestServer;

TEST(CorsPolicy, OriginsTextIsSplitAndTrimmed) {
    EXPECT_TRUE(CorsPolicy::from_origins_text("*").allows_any_origin());
    auto p = CorsPolicy::from_origins_text(" http://a.example ,http://b.example,, ");
    EXPECT_EQ(p.origins(),
              (std::vector<std::string>{"http://a.example", "http://b.example", "", ""}));
    EXPECT_TRUE(p.allows("http://b.example"));
    EXPECT_FALSE(p.allows(""));  // empty pieces match no origin
    EXPECT_FALSE(p.allows("http://a.example/"));
    // A literal "*" inside a list is an origin like any other, not the wildcard.
    EXPECT_FALSE(CorsPolicy::from_origins_text("*, http://a.example").allows("http://c.example"));
    EXPECT_FALSE(CorsPolicy().allows("http://a.example"));
}

struct CorsCase {
    const char* name;
    const char* origins;
    const char* method;
    const char* target;
    HeaderList headers;
    int status;
    const char* allow_origin;  // nullptr: no Access-Control-Allow-Origin
    bool credentials;
};

class CorsThroughServer : public ::testing::TestWithParam<CorsCase> {};

TEST_P(CorsThroughServer, AnswersCarryTheAllowingHeadersOnlyForAllowedOrigins) {
    const CorsCase& c = GetParam();
    auto app = sample::make_app(std::make_shared<sample::Probe>());
    app->set_cors(CorsPolicy::from_origins_text(c.origins));
    TestServer server(*app);
    HttpResult r = server.client().request(c.method, c.target, {}, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"),
              c.allow_origin ? std::optional<std::string>(c.allow_origin) : std::nullopt);
    EXPECT_EQ(r.header("Access-Control-Allow-Credentials"),
              c.credentials ? std::optional<std::string>("true") : std::nullopt);
    EXPECT_EQ(r.header("Vary"), "Origin");
}

const char* const TWO = "http://a.example, http://b.example";
const HeaderList PREFLIGHT_B{{"Origin", "http://b.example"},
                             {"Access-Control-Request-Method", "POST"},
                             {"Access-Control-Request-Headers", "content-type,x-trace"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, CorsThroughServer,
    ::testing::Values(
        // The wildcard names the requesting origin, since credentials are allowed.
        CorsCase{"WildcardEchoesOrigin",
                 "*",
                 "GET",
                 "/health",
                 {{"Origin", "http://x.example"}},
                 200,
                 "http://x.example",
                 true},
        CorsCase{"NoOriginNoHeaders", "*", "GET", "/health", {}, 200, nullptr, false},
        CorsCase{"FirstOfTwo",
                 TWO,
                 "GET",
                 "/health",
                 {{"Origin", "http://a.example"}},
                 200,
                 "http://a.example",
                 true},
        CorsCase{"SecondOfTwo",
                 TWO,
                 "GET",
                 "/health",
                 {{"Origin", "http://b.example"}},
                 200,
                 "http://b.example",
                 true},
        CorsCase{"ThirdGetsNothing",
                 TWO,
                 "GET",
                 "/health",
                 {{"Origin", "http://c.example"}},
                 200,
                 nullptr,
                 false},
        CorsCase{"RefusalsCarryThemToo",
                 TWO,
                 "GET",
                 "/nowhere",
                 {{"Origin", "http://a.example"}},
                 404,
                 "http://a.example",
                 true},
        // Preflights never reach the routes: /items/ has no OPTIONS route.
        CorsCase{"Preflight", TWO, "OPTIONS", "/items/", PREFLIGHT_B, 200, "http://b.example",
                 true},
        CorsCase{"PreflightFromThird",
                 TWO,
                 "OPTIONS",
                 "/items/",
                 {{"Origin", "http://c.example"}, {"Access-Control-Request-Method", "POST"}},
                 400,
                 nullptr,
                 false},
        CorsCase{"PlainOptionsIsRouted",
                 TWO,
                 "OPTIONS",
                 "/items/",
                 {{"Origin", "http://a.example"}},
                 405,
                 "http://a.example",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CorsPreflight, AllowsEveryMethodAndTheAskedHeaders) {
    auto app = sample::make_app(std::make_shared<sample::Probe>());
    app->set_cors(CorsPolicy::from_origins_text(TWO));
    TestServer server(*app);
    HttpResult r = server.client().request("OPTIONS", "/items/", {}, PREFLIGHT_B);
    EXPECT_EQ(r.header("Access-Control-Allow-Methods"),
              "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "content-type,x-trace");
    EXPECT_EQ(r.header("Access-Control-Max-Age"), "600");
}

}  // namespace
}  // namespace ombrel::http
