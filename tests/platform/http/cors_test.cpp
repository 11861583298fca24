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

// The second text has three commas and so four pieces; the last is a single blank that trims to
// nothing. Empty pieces stay in origins(), which is why the next test checks that an empty Origin
// does not match them.
TEST(CorsPolicy, OriginsTextIsSplitAndTrimmed) {
    EXPECT_TRUE(CorsPolicy::from_origins_text("*").allows_any_origin());
    auto p = CorsPolicy::from_origins_text(" http://a.example ,http://b.example,, ");
    EXPECT_EQ(p.origins(),
              (std::vector<std::string>{"http://a.example", "http://b.example", "", ""}));
}

TEST(CorsPolicy, AllowsByKind) {
    const CorsPolicy local = CorsPolicy::local_origins();
    const CorsPolicy listed =
        CorsPolicy::from_origins_text(" http://a.example ,http://b.example,, ");
    const CorsPolicy any = CorsPolicy::from_origins_text("*");
    // Rows point at the policies above instead of holding copies, so those must stay alive until
    // the loop ends. The host matters only where an origin may be accepted for being the service's
    // own; an empty one stands for a request that gives no help there.
    struct Case {
        const CorsPolicy* policy;
        const char* origin;
        const char* host;  // the request's Host header
        bool allowed;
    } cases[] = {
        // Pages served from this machine, on any port.
        {&local, "http://127.0.0.1:8000", "127.0.0.1:8000", true},
        {&local, "http://localhost:5173", "127.0.0.1:8000", true},
        {&local, "http://[::1]:8000", "[::1]:8000", true},
        {&local, "http://localhost", "", true},
        {&local, "http://127.0.0.1", "", true},
        // Look-alikes of loopback origins.
        {&local, "http://localhost.evil.example", "", false},
        {&local, "http://127.0.0.1.evil.example:8000", "", false},
        {&local, "http://localhost:", "", false},
        {&local, "http://localhost:80x", "", false},
        {&local, "http://localhost:123456", "", false},
        {&local, "http://localhost:8000/", "", false},
        {&local, "https://localhost:8000", "", false},
        {&local, "http://127.0.0.2:8000", "", false},
        {&local, "http://evil.example", "127.0.0.1:8000", false},
        {&local, "null", "", false},  // a local file or a sandboxed frame
        {&local, "", "", false},
        // The service's own origin, whatever name it is reached by.
        {&local, "http://ombrel.lan:8000", "ombrel.lan:8000", true},
        {&local, "http://ombrel.lan:8000", "other.lan:8000", false},
        {&local, "https://ombrel.lan:8000", "ombrel.lan:8000", false},
        {&local, "http://", "", false},
        // A list is exactly its entries: no loopback, no own origin, no empty piece.
        {&listed, "http://b.example", "", true},
        {&listed, "http://a.example/", "", false},
        {&listed, "", "", false},
        {&listed, "http://localhost:8000", "", false},
        {&listed, "http://c.example", "c.example", false},
        {&any, "http://anything.example", "", true},
    };
    // Both inputs go into the failure message, since the rows have no names and the same origin
    // appears with different hosts.
    for (const Case& c : cases)
        EXPECT_EQ(c.policy->allows(c.origin, c.host), c.allowed) << c.origin << " / " << c.host;

    // A literal "*" inside a list is an origin like any other, not the wildcard.
    EXPECT_FALSE(CorsPolicy::from_origins_text("*, http://a.example").allows("http://c.example"));
    // A policy nobody configured refuses this origin, so forgetting to set one does not open the
    // service to it.
    EXPECT_FALSE(CorsPolicy().allows("http://a.example"));
}

// One request and the answer expected for it. The row's name becomes the last part of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct CorsCase {
    const char* name;
    const char* origins;  // nullptr: local_origins()
    const char* method;
    const char* target;
    HeaderList headers;
    int status;
    const char* allow_origin;  // nullptr: no Access-Control-Allow-Origin
    // True expects Access-Control-Allow-Credentials to be "true"; false expects the header to be
    // absent, not "false".
    bool credentials;
};

// Adds nothing to the base class; it ties the parameter type to the TEST_P below and to the list
// of cases.
class CorsThroughServer : public ::testing::TestWithParam<CorsCase> {};

// Each row gets its own application and server, because the policy belongs to the application and
// is set before the server starts. One real request is then checked for its status and for the
// three headers a browser or a cache acts on.
TEST_P(CorsThroughServer, AnswersCarryTheAllowingHeadersOnlyForAllowedOrigins) {
    const CorsCase& c = GetParam();
    auto app = sample::make_app(std::make_shared<sample::Probe>());
    app->set_cors(c.origins ? CorsPolicy::from_origins_text(c.origins)
                            : CorsPolicy::local_origins());
    TestServer server(*app);
    HttpResult r = server.client().request(c.method, c.target, {}, c.headers);
    EXPECT_EQ(r.status, c.status);
    // A missing header compares as nullopt, so refused rows demand absence, not just another
    // value. The null check comes first because a std::string must not be built from a null
    // pointer.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"),
              c.allow_origin ? std::optional<std::string>(c.allow_origin) : std::nullopt);
    EXPECT_EQ(r.header("Access-Control-Allow-Credentials"),
              c.credentials ? std::optional<std::string>("true") : std::nullopt);
    // Expected in every row, even for refusals and requests without an Origin. A cache that
    // ignored Origin could otherwise replay an answer made for one site to another.
    EXPECT_EQ(r.header("Vary"), "Origin");
}

// The blank after the comma makes the second entry match only if the pieces are trimmed, which
// SecondOfTwo relies on.
const char* const TWO = "http://a.example, http://b.example";
// Access-Control-Request-Method is what turns an OPTIONS request with an Origin into a preflight.
// PlainOptionsIsRouted leaves it out and gets the router's 405 instead.
const HeaderList PREFLIGHT_B{{"Origin", "http://b.example"},
                             {"Access-Control-Request-Method", "POST"},
                             {"Access-Control-Request-Headers", "content-type,x-trace"}};

// A refused origin still gets 200 on a plain GET: the server answers, and the browser withholds
// the result from the page because the headers are missing. A refused preflight gets 400, so the
// real request is not sent. The naming function at the end uses each row's own name in place of an
// index.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorsThroughServer,
    ::testing::Values(
        // Pages from this machine read with credentials; other sites get nothing.
        CorsCase{"LocalAllowsLoopback",
                 nullptr,
                 "GET",
                 "/health",
                 {{"Origin", "http://localhost:5173"}},
                 200,
                 "http://localhost:5173",
                 true},
        CorsCase{"LocalRefusesOtherSites",
                 nullptr,
                 "GET",
                 "/health",
                 {{"Origin", "http://evil.example"}},
                 200,
                 nullptr,
                 false},
        CorsCase{"LocalPreflightFromLoopback",
                 nullptr,
                 "OPTIONS",
                 "/items/",
                 {{"Origin", "http://[::1]:8000"}, {"Access-Control-Request-Method", "DELETE"}},
                 200,
                 "http://[::1]:8000",
                 true},
        CorsCase{"LocalPreflightFromOtherSite",
                 nullptr,
                 "OPTIONS",
                 "/items/",
                 {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "DELETE"}},
                 400,
                 nullptr,
                 false},
        // An explicit wildcard is the literal "*", and never together with credentials.
        CorsCase{"WildcardWithoutCredentials",
                 "*",
                 "GET",
                 "/health",
                 {{"Origin", "http://x.example"}},
                 200,
                 "*",
                 false},
        CorsCase{"WildcardPreflightWithoutCredentials",
                 "*",
                 "OPTIONS",
                 "/items/",
                 {{"Origin", "http://x.example"}, {"Access-Control-Request-Method", "POST"}},
                 200,
                 "*",
                 false},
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

// The method list is the same whatever the target supports: DELETE is listed although the
// preflight asked about POST. The requested header names come back exactly as sent, and 600 lets a
// browser reuse the answer for ten minutes before asking again.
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
