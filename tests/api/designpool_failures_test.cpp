// Failures: the tool's, the conversion's, the request's and the client settings', each
// mapped to its answer.
#include "tulmex_ombrel/api/designpool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../platform/http/client/stand_in.hpp"
#include "designpool_test_support.hpp"

namespace ombrel::api {
namespace {

using namespace designpool_testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The same server and tool settings as the answers' tests, a suite of its own.
class DesignPoolFailures : public DesignPoolApi {};

// Failures of the tool and of the conversion, route by route, in the order of the mapping.
TEST_F(DesignPoolFailures, MapsFailuresToAnswers) {
    // A pool that parses but cannot be converted: it declares at least two evaluations, while each
    // design carries only one value.
    bj::object short_evaluations = example_pool();
    short_evaluations["evaluations"].as_array()[1].as_object()["name"] = "e";  // no namesake
    for (auto& d : short_evaluations["designs"].as_array())
        d.as_object()["evaluations"] = bj::array{1.0};
    // A pool that already fails at parsing, because the key with the designs is missing
    // altogether.
    bj::object no_designs = example_pool();
    no_designs.erase("designs");

    // The run id 4 matches the paths used below, so the per-pool routes find their run in this
    // list.
    const ToolAnswer good_list{200, R"({"runs": [{"name": "r", "runid": 4}]})"};
    const ToolAnswer good_pool{200, bj::serialize(example_pool())};
    struct Case {
        const char* what;
        // The tool's answer to the request for the run list, which comes before the request for
        // the pool itself.
        ToolAnswer list;
        ToolAnswer pool;
        std::string path;  // below /tulmexproxy/designpool
        int status;
        std::string detail;  // the whole text, or its start when `prefix`
        bool prefix = false;
    };
    // On the per-pool routes a 404 from the list and a 404 from the pool give this same text; the
    // tool's own detail is dropped.
    const std::string not_found = "Design pool with run ID 4 not found";
    // An error status from the tool shows the prefix twice, as in "Tulmex API error: Tulmex API
    // error: 503 - busy". A parse failure shows it once.
    const std::string twice = "Tulmex API error: Tulmex API error: ";
    // The cases fall into three groups. An error status of the tool is passed on as it is, with
    // its detail or, when the body is not JSON, the raw body. A 200 that lacks a required key
    // becomes 502, since the tool is at fault. Data that parses but cannot be converted becomes
    // 500.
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
        // The tool counts calls over the whole test, so the count before this request is the
        // baseline.
        const std::size_t pool_calls = tool_.pool_calls().size();
        HttpResult r = get("/tulmexproxy/designpool" + c.path);
        EXPECT_EQ(r.status, c.status) << r.body;
        // These details go on with the text of the underlying error, so only the start is
        // compared.
        if (c.prefix) {
            EXPECT_THAT(detail(r), StartsWith(c.detail));
        } else {
            EXPECT_EQ(detail(r), c.detail);
        }
        // A failed list ends the request before the second call to the tool, even when a good pool
        // is waiting.
        if (c.list.status != 200) {
            EXPECT_EQ(tool_.pool_calls().size(), pool_calls) << "the pool is not fetched";
        }
    }

    // The pool whose conversion fails still has its counts.
    tool_.set_list(good_list);
    // The same pool gave a 500 on the data route above. The info route only counts, so it does not
    // run into the missing evaluation value.
    tool_.set_pool(ToolAnswer{200, bj::serialize(short_evaluations)});
    HttpResult info = get("/tulmexproxy/designpool/4/info");
    EXPECT_EQ(info.status, 200) << info.body;
    EXPECT_EQ(info.json().at("design_count"), bj::value(2));
}

TEST_F(DesignPoolFailures, UnreachableToolAnswers502OnEveryRoute) {
    std::string refused;
    {
        // A port that was free a moment ago and that nothing listens on.
        asio::io_context io;
        // Port 0 lets the system choose a free port. The acceptor closes at the end of this block,
        // and its port must be read before that.
        asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
        refused = "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
    }
    // Two attempts are allowed, and both have to fail before the route answers.
    use_environment({{"TULMEX_BASE_URL", refused}, {"TULMEX_MAX_RETRIES", "2"}});
    for (const char* path : {"", "/4", "/4/info"}) {
        SCOPED_TRACE(path);
        HttpResult r = get(std::string("/tulmexproxy/designpool") + path);
        EXPECT_EQ(r.status, 502) << r.body;
        // No answer came at all, so the text speaks of a request error and carries no status of
        // the tool.
        EXPECT_THAT(detail(r), StartsWith("Tulmex API error: Request error: "));
    }
}

// A tool that breaks the exchange itself: each ends in 502 on the proxy route, never in a
// status the tool made up and never in a hang; interim answers before the real one are fine.
TEST_F(DesignPoolFailures, ToolsThatBreakTheExchangeAnswer502) {
    using stand_in::tcp;
    using Behaviour = std::function<asio::awaitable<void>(tcp::socket&)>;
    // Makes a tool that sends the given bytes unchanged, whether or not they are valid HTTP. The
    // text is captured by copy, and the closure must outlive its coroutine, because captures live
    // in the closure and not in the coroutine's frame; `cases` keeps it alive.
    auto answering = [](std::string raw) -> Behaviour {
        return [raw](tcp::socket& s) -> asio::awaitable<void> {
            // The answer goes out only after the request head has arrived, as with a real server.
            if (co_await stand_in::read_head(s)) co_await stand_in::write_raw(s, raw);
            // Keeps the connection open until the client closes it, for at most 5 seconds, so that
            // the failure comes from the bytes sent and not from an early close.
            co_await stand_in::wait_for_close(s, std::chrono::seconds(5));
        };
    };
    const std::string runs = R"({"runs": [{"name": "r", "runid": 4}]})";
    struct Case {
        const char* what;
        Behaviour tool;
        int status;
        std::string detail;  // a part of the detail
    };
    // The first case is the good one: the interim 100 is skipped and the real answer used. The
    // others cover status lines outside the valid range, a protocol switch, an answer that takes
    // too long and one that never ends.
    const std::vector<Case> cases = {
        {"100 Continue, then the answer",
         answering("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: " +
                   std::to_string(runs.size()) + "\r\n\r\n" + runs),
         200, ""},
        {"status 999", answering("HTTP/1.1 999 Odd\r\nContent-Length: 0\r\n\r\n"), 502,
         "status 999 is outside 100-599"},
        {"status 600", answering("HTTP/1.1 600 Odd\r\nContent-Length: 0\r\n\r\n"), 502,
         "status 600 is outside 100-599"},
        {"four-digit status", answering("HTTP/1.1 4040 Gone\r\nContent-Length: 0\r\n\r\n"), 502,
         "Invalid HTTP answer"},
        {"switches protocols",
         answering("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n"),
         502, "switched protocols (101)"},
        {"trickles its answer",
         [](tcp::socket& s) -> asio::awaitable<void> {
             // The pieces are 100 ms apart, far less than the 5 second timeout, so the deadline
             // for the whole request is what has to end this exchange.
             co_await stand_in::trickle_body(s, 70, std::chrono::milliseconds(100));
         },
         502, "Request timeout: Timed out: the request to"},
        {"endless chunked answer",
         [](tcp::socket& s) -> asio::awaitable<void> { co_await stand_in::endless_chunks(s); }, 502,
         "has a body larger than the limit of 1048576 bytes"},
    };
    // Atomic because the test's thread sets it while the loop's thread reads it.
    std::atomic<std::size_t> current{0};
    asio::io_context io;
    // Looks up the case when a connection arrives, so one listening server plays every tool in
    // turn.
    stand_in::Server tool(
        io, [&](tcp::socket s) -> asio::awaitable<void> { co_await cases[current].tool(s); });
    // Keeps io.run() from returning while no session is active, as between two cases.
    auto work = asio::make_work_guard(io);
    std::thread loop([&] { io.run(); });
    // The deadline of 0.5 seconds is a tenth of the timeout, so it is reached first. The response
    // limit of 1 MB is the 1048576 bytes named in the last case.
    use_environment({{"TULMEX_BASE_URL", tool.url("")},
                     {"TULMEX_MAX_RETRIES", "1"},
                     {"TULMEX_TIMEOUT", "5"},
                     {"TULMEX_REQUEST_DEADLINE", "0.5"},
                     {"TULMEX_MAX_RESPONSE_MB", "1"}});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Must be set before the request, since the server reads it as soon as the connection
        // arrives.
        current = i;
        HttpResult r = get("/tulmexproxy/designpool");
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 200) {
            EXPECT_EQ(r.json().as_array().size(), 1u) << r.body;
        } else {
            // Stops after "Request " because the timeout case goes on with "timeout:" and the
            // others with "error:".
            EXPECT_THAT(detail(r), StartsWith("Tulmex API error: Request "));
            EXPECT_THAT(detail(r), HasSubstr(c.detail));
        }
    }
    // Sessions still running end with the loop.
    work.reset();
    // Dropping the work guard alone would wait for sessions that may still hold their socket for
    // seconds; stop() makes run() return without them.
    io.stop();
    // The loop's thread uses `io`, `tool` and `cases`, so it must end before they go out of scope.
    loop.join();
}

TEST_F(DesignPoolFailures, NonIntegerRunIdIsRefusedBeforeTheToolIsAsked) {
    // 3.7 is refused like a word and is not cut down to 3.
    for (const char* path : {"/abc", "/3.7", "/abc/info"}) {
        SCOPED_TRACE(path);
        HttpResult r = get(std::string("/tulmexproxy/designpool") + path);
        EXPECT_EQ(r.status, 422) << r.body;
        // A validation error carries a list of entries as its detail, unlike the plain text of the
        // tool failures.
        EXPECT_TRUE(r.json().at("detail").is_array());
    }
    // The path is validated before the handler runs, so neither the list nor a pool was requested.
    EXPECT_EQ(tool_.list_calls(), 0);
    EXPECT_TRUE(tool_.pool_calls().empty());
}

// A client that cannot be made is a configuration fault: the generic 500, not the route's text.
TEST_F(DesignPoolFailures, UnusableClientSettingsEndInTheGeneric500) {
    // The address is good and the tool is running, so the timeout, which is not a number, is the
    // only fault.
    use_environment({{"TULMEX_BASE_URL", tool_.url()}, {"TULMEX_TIMEOUT", "soon"}});
    for (const char* path : {"", "/4", "/4/info"}) {
        SCOPED_TRACE(path);
        HttpResult r = get(std::string("/tulmexproxy/designpool") + path);
        EXPECT_EQ(r.status, 500);
        // The generic answer is plain text, whereas the routes' own failures are JSON with a
        // detail.
        EXPECT_THAT(r.header("content-type").value_or(""), StartsWith("text/plain"));
        // The routes' own 500 texts start with "Failed to", so its absence shows that their error
        // mapping was not involved.
        EXPECT_THAT(r.body, ::testing::Not(HasSubstr("Failed to")));
    }
    // The failure comes before the first request is sent, so the tool never sees a call.
    EXPECT_EQ(tool_.list_calls(), 0);
}

}  // namespace
}  // namespace ombrel::api
