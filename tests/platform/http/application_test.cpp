// Routing, validation and failure answers, through the real server on a loopback port.
#include "platform/http/application.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "sample_app.hpp"
#include "test_server.hpp"

namespace ombrel::http {
namespace {

namespace bj = boost::json;
using testing::HttpResult;
using testing::HttpTestClient;
using testing::TestServer;

// Each test gets a fresh application, server and client. Members are built in the order written
// and destroyed in reverse, so the client goes before the server, and the server before the
// application it refers to. Keep that order when adding members.
class SampleApp : public ::testing::Test {
  protected:
    // Shared between the fixture and the sample application, so a test can reach the same object
    // that the application was given.
    std::shared_ptr<sample::Probe> probe = std::make_shared<sample::Probe>();
    std::unique_ptr<Application> app = sample::make_app(probe);
    TestServer server{*app};
    HttpTestClient client = server.client();
};

// The bodies are compared as text, so member order and the absence of spaces are part of what is
// checked.
TEST_F(SampleApp, RootAnswersItsMembersInOrder) {
    HttpResult r = client.get("/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"message":"Sample API","docs":"/docs","redoc":"/redoc"})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(client.get("/health").body, R"({"status":"healthy"})");
}

// One request and its full expected answer. A null location or allow demands that the header is
// absent; it does not mean that the header is ignored.
struct RoutingCase {
    const char* method;
    const char* target;
    int status;
    const char* body;      // exact body, or "" for none expected
    const char* location;  // Location header, or nullptr
    const char* allow;     // Allow header, or nullptr
};

// A path that differs from a route only by its final slash is redirected with 307, which keeps the
// method, and the query is carried over undecoded: /items?limit=3&x=%20 goes to
// /items/?limit=3&x=%20. A known path with an unsupported method gives 405 and the methods it does
// allow, with HEAD listed beside GET. Other paths give the plain 404, unlike /items/missing, which
// matches a route and answers with its own detail.
TEST_F(SampleApp, RoutesMatchInRegistrationOrderAndRefuseWithReasonPhrases) {
    const RoutingCase cases[] = {
        // The template registered first takes the literal path registered after it.
        {"GET", "/items/special", 200, R"({"item_id":"special"})", nullptr, nullptr},
        {"GET", "/items/abc%20d%C3%A9f", 200, R"({"item_id":"abc déf"})", nullptr, nullptr},
        {"GET", "/items/missing", 404, R"({"detail":"Item 'missing' not found"})", nullptr,
         nullptr},
        {"GET", "/items/x/sizes/12", 200, R"({"item_id":"x","size":12})", nullptr, nullptr},
        // The path is decoded before matching: an encoded slash separates segments.
        {"GET", "/items/x%2Fsizes%2F7", 200, R"({"item_id":"x","size":7})", nullptr, nullptr},
        {"GET", "/items", 307, "", "/items/", nullptr},
        {"POST", "/items?limit=3&x=%20", 307, "", "/items/?limit=3&x=%20", nullptr},
        {"GET", "/health/", 307, "", "/health", nullptr},
        {"GET", "/nowhere", 404, R"({"detail":"Not Found"})", nullptr, nullptr},
        {"GET", "/items/a/b", 404, R"({"detail":"Not Found"})", nullptr, nullptr},
        {"PUT", "/items/abc", 405, R"({"detail":"Method Not Allowed"})", nullptr,
         "GET, HEAD, DELETE"},
        {"POST", "/store/", 405, R"({"detail":"Method Not Allowed"})", nullptr,
         "GET, HEAD, DELETE"},
        {"PATCH", "/health", 405, R"({"detail":"Method Not Allowed"})", nullptr, "GET, HEAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        HttpResult r = client.request(c.method, c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        // Both sides are optionals, so an unexpected header fails the case just as a missing or
        // wrong one does.
        EXPECT_EQ(r.header("Location"),
                  c.location ? std::optional<std::string>(c.location) : std::nullopt);
        EXPECT_EQ(r.header("Allow"), c.allow ? std::optional<std::string>(c.allow) : std::nullopt);
    }
}

TEST_F(SampleApp, HeadAnswersTheLengthWithoutTheBody) {
    HttpResult r = client.request("HEAD", "/health");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    // The 20 bytes of {"status":"healthy"}, the body that a GET would have sent.
    EXPECT_EQ(r.header("Content-Length"), "20");
    // Stray body bytes after the HEAD answer would be read as the start of this one.
    EXPECT_EQ(client.get("/health").status, 200);  // the connection is still in step
}

// A repeated parameter collects into a list for tags, but for a single value the last one wins:
// verbose=On&verbose=0 gives false. An empty value still counts as given, so tags= yields a list
// with one empty string and query= an empty string, while parameters left out are either defaulted
// or missing from the answer.
TEST_F(SampleApp, QueryParametersAreConvertedWithDefaults) {
    const std::pair<const char*, const char*> cases[] = {
        {"/items/", R"({"limit":10,"verbose":false})"},
        {"/items/?group=Beta&query=x%20y&tags=a&tags=b&limit=-3&ratio=0.5&verbose=YES",
         R"({"group":"Beta","query":"x y","tags":["a","b"],"limit":-3,"ratio":0.5,"verbose":true})"},
        {"/items/?query=a+b&verbose=off", R"({"query":"a b","limit":10,"verbose":false})"},
        {"/items/?tags=", R"({"tags":[""],"limit":10,"verbose":false})"},
        {"/items/?verbose=On&verbose=0&limit=+7", R"({"limit":7,"verbose":false})"},
        {"/items/?query=", R"({"query":"","limit":10,"verbose":false})"},
    };
    for (const auto& [target, expected] : cases) {
        SCOPED_TRACE(target);
        HttpResult r = client.get(target);
        EXPECT_EQ(r.status, 200);
        // The answer's member order is fixed and does not follow the query: verbose comes first in
        // one request yet is written after limit.
        EXPECT_EQ(r.body, expected);
    }
}

// Conversion does not stop at the first bad parameter: limit=1.5&verbose=maybe reports both, in
// one list. An integer too large to hold gets the same int_parsing entry as a word, and nan is
// refused as a number although common float parsers accept it. Path parameters follow the same
// rules, with "path" as the first part of loc.
TEST_F(SampleApp, InvalidParametersAnswer422WithOneEntryEach) {
    const std::pair<const char*, const char*> cases[] = {
        {"/items/?group=alpha",
         R"([{"loc":["query","group"],"msg":"Input should be 'Alpha' or 'Beta'","type":"enum"}])"},
        {"/items/?limit=ten",
         R"([{"loc":["query","limit"],"msg":"Input should be a valid integer, unable to parse string as an integer","type":"int_parsing"}])"},
        {"/items/?limit=99999999999999999999",
         R"([{"loc":["query","limit"],"msg":"Input should be a valid integer, unable to parse string as an integer","type":"int_parsing"}])"},
        {"/items/?ratio=nan",
         R"([{"loc":["query","ratio"],"msg":"Input should be a valid number, unable to parse string as a number","type":"float_parsing"}])"},
        {"/items/?limit=1.5&verbose=maybe",
         R"([{"loc":["query","limit"],"msg":"Input should be a valid integer, unable to parse string as an integer","type":"int_parsing"},)"
         R"({"loc":["query","verbose"],"msg":"Input should be a valid boolean, unable to interpret input","type":"bool_parsing"}])"},
        {"/items/x/sizes/big",
         R"([{"loc":["path","size"],"msg":"Input should be a valid integer, unable to parse string as an integer","type":"int_parsing"}])"},
    };
    for (const auto& [target, detail] : cases) {
        SCOPED_TRACE(target);
        HttpResult r = client.get(target);
        EXPECT_EQ(r.status, 422);
        // Parsing and writing the detail again removes any difference in spacing, but the order of
        // entries and of their members still counts.
        EXPECT_EQ(bj::serialize(r.json().at("detail")), detail);
    }
}

// Unknown members are dropped and an absent size becomes 1, as the first case shows. Text that
// does not parse, an out-of-range number and a record that does not fit are separate stages, and
// each answers 422 in the same form.
TEST_F(SampleApp, BodiesAreValidatedBeforeTheHandler) {
    struct Case {
        const char* body;
        int status;
        const char* answer;  // the whole body, or the first error's loc when 422
    };
    // For invalid JSON the second part of loc is the offset where parsing stopped. The cut-off
    // text {"name": "a", is 13 characters long, so its error stands at 13, the end of the input.
    // In {"name":"a"} x the object takes offsets 0 to 11 and the space 12, so the stray x is at 13
    // too.
    const Case cases[] = {
        {R"({"name":"a","extra":1})", 201, R"({"name":"a","size":1})"},
        {"", 422, R"([{"loc":["body"],"msg":"Field required","type":"missing"}])"},
        {"not json", 422,
         R"([{"loc":["body",0],"msg":"JSON decode error","type":"json_invalid"}])"},
        {R"({"name": "a",)", 422,
         R"([{"loc":["body",13],"msg":"JSON decode error","type":"json_invalid"}])"},
        {R"({"name":"a"} x)", 422,
         R"([{"loc":["body",13],"msg":"JSON decode error","type":"json_invalid"}])"},
        // A number beyond a double is refused where it stands, whether a field takes it or not;
        // the record is then not looked at (no "missing" for the absent name).
        {R"({"name":"a","size":1e999})", 422,
         R"([{"loc":["body","size"],"msg":"Unable to parse input as a number, exceeded the range of a 64-bit float","type":"float_parsing_size"}])"},
        {R"({"extra":[0,-1e400],"x":{"y":1.7976931348623159e308}})", 422,
         R"([{"loc":["body","extra",1],"msg":"Unable to parse input as a number, exceeded the range of a 64-bit float","type":"float_parsing_size"},)"
         R"({"loc":["body","x","y"],"msg":"Unable to parse input as a number, exceeded the range of a 64-bit float","type":"float_parsing_size"}])"},
        {R"([1e999])", 422,
         R"([{"loc":["body",0],"msg":"Unable to parse input as a number, exceeded the range of a 64-bit float","type":"float_parsing_size"}])"},
        // The largest double, an underflow to zero, a long integer and the text of an overflow
        // all fit.
        {R"({"name":"1e999","extra":[1.7976931348623157e308,1e-400,123456789012345678901234567890]})",
         201, R"({"name":"1e999","size":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        HttpResult r = client.send_text("POST", "/items/", c.body);
        EXPECT_EQ(r.status, c.status);
        // For a 422 the whole detail list is compared, so an additional or missing entry fails the
        // case.
        if (c.status == 422)
            EXPECT_EQ(bj::serialize(r.json().at("detail")), c.answer);
        else
            EXPECT_EQ(r.body, c.answer);
    }
    // Record errors carry their member's location under "body".
    HttpResult r = client.send_text("POST", "/items/", R"({"size":"big"})");
    ASSERT_EQ(r.status, 422);
    // The parsed value needs a name of its own because detail refers into it; taken from a
    // temporary, the reference would dangle.
    const bj::value answer = r.json();
    const auto& detail = answer.at("detail").as_array();
    // The missing name and the unusable size are both reported. The check is an ASSERT because the
    // lines below index both entries.
    ASSERT_EQ(detail.size(), 2u);
    EXPECT_EQ(bj::serialize(detail[0].at("loc")), R"(["body","name"])");
    EXPECT_EQ(detail[0].at("type"), "missing");
    EXPECT_EQ(bj::serialize(detail[1].at("loc")), R"(["body","size"])");
}

// The 200 brackets are balanced, so the text is well-formed JSON and it is the depth alone that
// gets it refused. The client sees an ordinary 422, not a server error.
TEST_F(SampleApp, DeeplyNestedBodyIsRefusedAsInvalidJson) {
    std::string deep =
        R"({"name":"a","size":)" + std::string(200, '[') + std::string(200, ']') + "}";
    HttpResult r = client.send_text("POST", "/items/", deep);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.json().at("detail").at(0).at("type"), "json_invalid");
}

TEST_F(SampleApp, UnmappedErrorAnswersGeneric500AndKeepsStateAndServer) {
    HttpResult r = client.request("POST", "/items/bump/fail");
    EXPECT_EQ(r.status, 500);
    // The exact comparison also shows that nothing of the error's own message reaches the client.
    EXPECT_EQ(r.body, "Internal Server Error");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    // The change made before the failure stays made, and the same connection still serves.
    EXPECT_EQ(client.get("/items/bump/count").body, R"({"bumps":1})");
}

// JSON has no notation for NaN or infinity, so writing them as they are would give a body that
// parsers reject. The replacement applies inside arrays as well as to plain members, and the
// status stays 200.
TEST_F(SampleApp, NonFiniteNumbersInAnAnswerAreWrittenAsNull) {
    HttpResult r = client.get("/items/nan/value");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"value":null,"bounds":[null,null]})");
}

TEST_F(SampleApp, NoContentAnswerHasNoBody) {
    HttpResult r = client.del("/items/abc");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    // The header must be absent, not zero: HTTP does not allow Content-Length on a 204.
    EXPECT_FALSE(r.header("Content-Length"));
    EXPECT_FALSE(r.header("Content-Type"));
    // Had a body gone out, this answer would be read out of step.
    EXPECT_EQ(client.get("/health").body, R"({"status":"healthy"})");
}

TEST_F(SampleApp, KeepAliveServesManyRequestsOnOneConnection) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(client.get("/health").status, 200);
    EXPECT_EQ(client.request("GET", "/nowhere").status, 404);
    EXPECT_EQ(client.get("/items/?limit=x").status, 422);
    EXPECT_EQ(client.get("/health").status, 200);
    // Eight requests have gone out by now, among them a 404 and a 422, so error answers must leave
    // the connection open as well.
    EXPECT_EQ(client.connections_opened(), 1);
}

// The prefix is joined to the path as it stands, so "/" becomes "/workflows/" with its final
// slash. The group's tag goes in front of the route's own tags, and a route that already names it
// does not get it twice.
TEST(Routes, GroupPrefixesPathsAndPutsItsTagFirst) {
    RouteGroup g("/workflows", "Workflows");
    // The group takes routes without a handler; it is Application::add_route that refuses them, as
    // the next test shows.
    g.add({.method = "GET", .path = "/", .operation = "list_workflows", .tags = {"Extra"}});
    g.add({.method = "GET", .path = "/{id}", .operation = "get_workflow", .tags = {"Workflows"}});
    EXPECT_EQ(g.routes()[0].path, "/workflows/");
    EXPECT_EQ(g.routes()[0].tags, (std::vector<std::string>{"Workflows", "Extra"}));
    EXPECT_EQ(g.routes()[1].tags, (std::vector<std::string>{"Workflows"}));
    // Underscores become spaces and each word gets a capital.
    EXPECT_EQ(operation_summary("create_workflow"), "Create Workflow");
}

TEST(Routes, MalformedTemplatesAndMissingHandlersAreRefused) {
    Application app;
    // A working handler, so that the refusals in the loop can only come from the path.
    auto handler = [](Request&) -> boost::asio::awaitable<Response> { co_return empty_response(); };
    // In turn: no leading slash, a parameter without a name, a brace left open, and a parameter
    // that fills only part of its segment.
    for (const char* path : {"no-slash", "/a/{}", "/a/{b", "/a/x{b}"})
        EXPECT_THROW(app.add_route({.method = "GET", .path = path, .handler = handler}), ValueError)
            << path;
    EXPECT_THROW(app.add_route({.method = "GET", .path = "/ok"}), ValueError);
}

}  // namespace
}  // namespace ombrel::http
