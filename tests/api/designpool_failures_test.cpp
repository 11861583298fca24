// Failures: the tool's, the conversion's, the request's and the client settings', each
// mapped to its answer.
#include "tulmex_ombrel/api/designpool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <string>
#include <vector>

#include "designpool_test_support.hpp"

namespace ombrel::api {
namespace {

using namespace designpool_testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Failures of the tool and of the conversion, route by route, in the order of the mapping.
TEST_F(DesignPoolApi, MapsFailuresToAnswers) {
    bj::object short_evaluations = example_pool();
    short_evaluations["evaluations"].as_array()[1].as_object()["name"] = "e";  // no namesake
    for (auto& d : short_evaluations["designs"].as_array())
        d.as_object()["evaluations"] = bj::array{1.0};
    bj::object no_designs = example_pool();
    no_designs.erase("designs");

    const ToolAnswer good_list{200, R"({"runs": [{"name": "r", "runid": 4}]})"};
    const ToolAnswer good_pool{200, bj::serialize(example_pool())};
    struct Case {
        const char* what;
        ToolAnswer list;
        ToolAnswer pool;
        std::string path;  // below /tulmexproxy/designpool
        int status;
        std::string detail;  // the whole text, or its start when `prefix`
        bool prefix = false;
    };
    const std::string not_found = "Design pool with run ID 4 not found";
    const std::string twice = "Tulmex API error: Tulmex API error: ";
    const std::vector<Case> cases = {
        {"pool 404, data", good_list, {404, R"({"detail": "gone"})"}, "/4", 404, not_found},
        {"pool 404, info", good_list, {404, R"({"detail": "gone"})"}, "/4/info", 404, not_found},
        {"list 404, data", {404, R"({"detail": "gone"})"}, good_pool, "/4", 404, not_found},
        {"list 404, info", {404, R"({"detail": "gone"})"}, good_pool, "/4/info", 404, not_found},
        {"list 404, list",
         {404, R"({"detail": "gone"})"},
         good_pool,
         "",
         404,
         twice + "404 - gone"},
        {"pool 503", good_list, {503, R"({"detail": "busy"})"}, "/4", 503, twice + "503 - busy"},
        {"pool 401, info", good_list, {401, ""}, "/4/info", 401, twice + "401 - "},
        {"list 500 not JSON, list",
         {500, "<html>oops</html>"},
         good_pool,
         "",
         500,
         twice + "500 - <html>oops</html>"},
        {"list 500 not JSON, data",
         {500, "<html>oops</html>"},
         good_pool,
         "/4",
         500,
         twice + "500 - <html>oops</html>"},
        {"list lacks runs",
         {200, R"({"items": []})"},
         good_pool,
         "",
         502,
         "Tulmex API error: Failed to parse design pools response: ",
         true},
        {"pool lacks designs, data",
         good_list,
         {200, bj::serialize(no_designs)},
         "/4",
         502,
         "Tulmex API error: Failed to parse design pool response: ",
         true},
        {"pool lacks designs, info",
         good_list,
         {200, bj::serialize(no_designs)},
         "/4/info",
         502,
         "Tulmex API error: Failed to parse design pool response: ",
         true},
        {"evaluation missing, data",
         good_list,
         {200, bj::serialize(short_evaluations)},
         "/4",
         500,
         "Failed to process design pool data: ",
         true},
        {"run id beyond 64 bits, list",
         {200, R"({"runs": [{"name": "r", "runid": 1e300}]})"},
         good_pool,
         "",
         500,
         "Failed to retrieve design pools: ",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tool_.set_list(c.list);
        tool_.set_pool(c.pool);
        const std::size_t pool_calls = tool_.pool_calls().size();
        HttpResult r = get("/tulmexproxy/designpool" + c.path);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.prefix) {
            EXPECT_THAT(detail(r), StartsWith(c.detail));
        } else {
            EXPECT_EQ(detail(r), c.detail);
        }
        if (c.list.status != 200) {
            EXPECT_EQ(tool_.pool_calls().size(), pool_calls) << "the pool is not fetched";
        }
    }

    // The pool whose conversion fails still has its counts.
    tool_.set_list(good_list);
    tool_.set_pool(ToolAnswer{200, bj::serialize(short_evaluations)});
    HttpResult info = get("/tulmexproxy/designpool/4/info");
    EXPECT_EQ(info.status, 200) << info.body;
    EXPECT_EQ(info.json().at("design_count"), bj::value(2));
}

TEST_F(DesignPoolApi, UnreachableToolAnswers502OnEveryRoute) {
    std::string refused;
    {
        // A port that was free a moment ago and that nothing listens on.
        asio::io_context io;
        asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
        refused = "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
    }
    use_environment({{"TULMEX_BASE_URL", refused}, {"TULMEX_MAX_RETRIES", "2"}});
    for (const char* path : {"", "/4", "/4/info"}) {
        SCOPED_TRACE(path);
        HttpResult r = get(std::string("/tulmexproxy/designpool") + path);
        EXPECT_EQ(r.status, 502) << r.body;
        EXPECT_THAT(detail(r), StartsWith("Tulmex API error: Request error: "));
    }
}

TEST_F(DesignPoolApi, NonIntegerRunIdIsRefusedBeforeTheToolIsAsked) {
    for (const char* path : {"/abc", "/3.7", "/abc/info"}) {
        SCOPED_TRACE(path);
        HttpResult r = get(std::string("/tulmexproxy/designpool") + path);
        EXPECT_EQ(r.status, 422) << r.body;
        EXPECT_TRUE(r.json().at("detail").is_array());
    }
    EXPECT_EQ(tool_.list_calls(), 0);
    EXPECT_TRUE(tool_.pool_calls().empty());
}

// A client that cannot be made is a configuration fault: the generic 500, not the route's text.
TEST_F(DesignPoolApi, UnusableClientSettingsEndInTheGeneric500) {
    use_environment({{"TULMEX_BASE_URL", tool_.url()}, {"TULMEX_TIMEOUT", "soon"}});
    for (const char* path : {"", "/4", "/4/info"}) {
        SCOPED_TRACE(path);
        HttpResult r = get(std::string("/tulmexproxy/designpool") + path);
        EXPECT_EQ(r.status, 500);
        EXPECT_THAT(r.header("content-type").value_or(""), StartsWith("text/plain"));
        EXPECT_THAT(r.body, ::testing::Not(HasSubstr("Failed to")));
    }
    EXPECT_EQ(tool_.list_calls(), 0);
}

}  // namespace
}  // namespace ombrel::api
