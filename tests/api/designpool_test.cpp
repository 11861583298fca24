#include "tulmex_ombrel/api/designpool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../tulmex_ombrel/integrations/tulmex_environment.hpp"
#include "catalog_test_support.hpp"
#include "platform/http/response.hpp"
#include "platform/support/clock.hpp"
#include "tulmex_ombrel/integrations/tulmex_client.hpp"

namespace ombrel::api {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using ::testing::HasSubstr;
using testing::HttpResult;
using ::testing::StartsWith;

// One scripted answer of the tool: status and body text (sent as application/json, whether or
// not it is JSON).
struct ToolAnswer {
    int status = 200;
    std::string body;
};

// The design tool, in process: answers its two calls from a script the test sets, and counts
// the calls it receives.
class ToolStandIn {
  public:
    ToolStandIn() {
        http::RouteGroup group("/experimental/designpool");
        group.add({.method = "GET",
                   .path = "/",
                   .operation = "list",
                   .handler = [this](http::Request&) -> asio::awaitable<http::Response> {
                       co_return reply(list_calls_, list_);
                   }});
        group.add({.method = "GET",
                   .path = "/{runid}",
                   .operation = "pool",
                   .handler = [this](http::Request& req) -> asio::awaitable<http::Response> {
                       std::lock_guard lock(mutex_);
                       pool_ids_.push_back(req.path_param("runid"));
                       ToolAnswer a = pool_;
                       co_return http::text_response(a.status, a.body, "application/json");
                   }});
        app_.include(group);
        server_.emplace(app_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

    void set_list(ToolAnswer a) {
        std::lock_guard lock(mutex_);
        list_ = std::move(a);
    }
    void set_pool(ToolAnswer a) {
        std::lock_guard lock(mutex_);
        pool_ = std::move(a);
    }
    void set_runs(const bj::array& runs) {
        set_list({200, bj::serialize(bj::object{{"runs", runs}})});
    }
    void set_pool_json(const bj::value& pool) { set_pool(ToolAnswer{200, bj::serialize(pool)}); }

    int list_calls() {
        std::lock_guard lock(mutex_);
        return list_calls_;
    }
    // The run ids of the pool calls, as sent.
    std::vector<std::string> pool_calls() {
        std::lock_guard lock(mutex_);
        return pool_ids_;
    }

  private:
    http::Response reply(int& counter, const ToolAnswer& answer) {
        std::lock_guard lock(mutex_);
        ++counter;
        return http::text_response(answer.status, answer.body, "application/json");
    }

    std::mutex mutex_;
    ToolAnswer list_{200, R"({"runs": []})"};
    ToolAnswer pool_{404, R"({"detail": "no such run"})"};
    int list_calls_ = 0;
    std::vector<std::string> pool_ids_;
    http::Application app_;
    std::optional<testing::TestServer> server_;
};

// A pool of design variables a (dbid 11) and b, evaluations c (an objective) and d (an
// objective too, but also the name of the one constraint), two designs.
bj::object example_pool() {
    auto design = [](int dbid, double a, double b, double c, double d, double monitor) {
        return bj::object{
            {"constraints",
             bj::array{bj::object{{"limit", 1.0}, {"monitor", monitor}, {"state", "satisfied"}}}},
            {"dbid", dbid},
            {"design_variables", bj::array{a, b}},
            {"evaluations", bj::array{c, d}},
            {"name", "D"},
            {"runid", 4},
            {"state", "completed"}};
    };
    return bj::object{
        {"constraints",
         bj::array{
             bj::object{{"comperator", "<="}, {"considered", true}, {"dbid", 31}, {"name", "d"}}}},
        {"design_variables", bj::array{bj::object{{"active", true},
                                                  {"dbid", 11},
                                                  {"lower_bound", 0},
                                                  {"name", "a"},
                                                  {"upper_bound", 10}},
                                       bj::object{{"active", true},
                                                  {"dbid", 12.9},
                                                  {"lower_bound", -1.5},
                                                  {"name", "b"},
                                                  {"upper_bound", 2.5}}}},
        {"designs", bj::array{design(7, 0.5, 1.5, 10, 20, 0.7), design(8, 0.25, 2, 11, 21, 1.2)}},
        {"evaluations", bj::array{bj::object{{"dbid", 21}, {"name", "c"}, {"objective", true}},
                                  bj::object{{"dbid", 22}, {"name", "d"}, {"objective", true}}}}};
}

bj::array runs(std::initializer_list<std::pair<const char*, bj::value>> list) {
    bj::array out;
    for (const auto& [name, id] : list) out.emplace_back(bj::object{{"name", name}, {"runid", id}});
    return out;
}

// The proxy on a server of its own, its client pointed at `tool_url` with one attempt (and so
// no pauses) unless a test asks for more.
class DesignPoolApi : public ::testing::Test {
  protected:
    void use_environment(std::map<std::string, std::string> values) {
        env_.reset();
        env_.emplace(values);
    }
    void SetUp() override {
        app_.include(make_designpool_router());
        server_.emplace(app_);
        use_environment({{"TULMEX_BASE_URL", tool_.url()},
                         {"TULMEX_MAX_RETRIES", "1"},
                         {"TULMEX_TIMEOUT", "5"}});
        client_.emplace(server_->port());
    }
    // The next case starts with a client made from its own environment.
    void TearDown() override { testing::run_on_loop(*server_, integrations::close_tulmex_client); }

    HttpResult get(const std::string& path) { return client_->get(path); }
    static std::string detail(const HttpResult& r) {
        return std::string(r.json().at("detail").as_string());
    }

    ToolStandIn tool_;
    http::Application app_;
    std::optional<testing::TestServer> server_;
    std::optional<TulmexEnvironment> env_;
    std::optional<testing::HttpTestClient> client_;
};

TEST_F(DesignPoolApi, ListsRunsInToolOrderWithTruncatedIds) {
    tool_.set_runs(runs({{"first", 3}, {"second", 5}, {"third", 7.9}, {"fourth", -2.5}}));
    HttpResult r = get("/tulmexproxy/designpool");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"([{"runid":3,"name":"first","description":null,"design_count":null},)"
                      R"({"runid":5,"name":"second","description":null,"design_count":null},)"
                      R"({"runid":7,"name":"third","description":null,"design_count":null},)"
                      R"({"runid":-2,"name":"fourth","description":null,"design_count":null}])");
    EXPECT_TRUE(tool_.pool_calls().empty());

    tool_.set_runs(bj::array{});
    EXPECT_EQ(get("/tulmexproxy/designpool").body, "[]");
}

TEST_F(DesignPoolApi, ListPathWithTrailingSlashRedirects) {
    HttpResult r = get("/tulmexproxy/designpool/");
    EXPECT_EQ(r.status, 307);
    EXPECT_THAT(r.header("location").value_or(""), ::testing::EndsWith("/tulmexproxy/designpool"));
}

// The pool's name comes from the first run whose id truncates to the requested one; the two
// routes fall back to different names.
TEST_F(DesignPoolApi, NamesThePoolAfterItsRun) {
    struct Case {
        const char* what;
        bj::array runs;
        int runid;
        std::string data_name;
        std::string info_name;
    };
    const Case cases[] = {
        {"exact id", runs({{"other", 3}, {"mine", 4}}), 4, "mine", "mine"},
        {"fractional id", runs({{"fractional", 4.7}}), 4, "fractional", "fractional"},
        {"negative id toward zero", runs({{"negative", -4.5}}), -4, "negative", "negative"},
        {"two runs, one id", runs({{"first", 4}, {"second", 4.0}}), 4, "first", "first"},
        {"run missing", runs({{"other", 3}}), 9, "Tulmex_DesignPool_9", "DesignPool_9"},
    };
    tool_.set_pool_json(example_pool());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tool_.set_runs(c.runs);
        const std::string base = "/tulmexproxy/designpool/" + std::to_string(c.runid);
        HttpResult data = get(base);
        ASSERT_EQ(data.status, 200) << data.body;
        EXPECT_EQ(data.json().at("name"), bj::value(c.data_name));
        EXPECT_EQ(data.json().at("description"),
                  bj::value("Design pool data from Tulmex run ID " + std::to_string(c.runid)));
        HttpResult info = get(base + "/info");
        ASSERT_EQ(info.status, 200) << info.body;
        EXPECT_EQ(info.json().at("name"), bj::value(c.info_name));
        EXPECT_EQ(info.json().at("runid"), bj::value(c.runid));
    }
    EXPECT_EQ(tool_.pool_calls().back(), "9") << "the pool is fetched whether or not a run matched";
}

TEST_F(DesignPoolApi, DataRouteAnswersTheConvertedPool) {
    tool_.set_runs(runs({{"Beam study", 4}}));
    tool_.set_pool_json(example_pool());
    HttpResult r = get("/tulmexproxy/designpool/4");
    ASSERT_EQ(r.status, 200) << r.body;
    const bj::object body = r.json().as_object();

    std::vector<std::string> members;
    for (const auto& m : body) members.emplace_back(m.key());
    EXPECT_THAT(members,
                ::testing::ElementsAre("name", "description", "created_date", "updated_date",
                                       "data", "column_ids", "parameters", "summary"));
    EXPECT_TRUE(parse_iso_text(body.at("created_date").as_string()).has_value());
    // Every value is a float, ids included; the namesake evaluation d is not read, the
    // constraint's monitor is.
    EXPECT_THAT(r.body, HasSubstr(R"("data":[[7.0,0.5,1.5,10.0,0.7],[8.0,0.25,2.0,11.0,1.2]])"));
    EXPECT_EQ(bj::serialize(body.at("column_ids")), "[0,1,2,3,4]");

    const bj::array& params = body.at("parameters").as_array();
    ASSERT_EQ(params.size(), 4u);
    EXPECT_THAT(r.body, HasSubstr(R"({"id":1,"tulmex_dbid":11,"name":"a","type":"design_variable",)"
                                  R"("lower_bound":0.0,"upper_bound":10.0,"unit":null,)"
                                  R"("description":"Design variable from Tulmex: a",)"
                                  R"("is_objective":false,"is_constraint":false,"metadata":{}})"));
    EXPECT_EQ(params[1].at("tulmex_dbid"), bj::value(12)) << "dbid 12.9 truncates";
    EXPECT_EQ(params[2].at("type"), bj::value("evaluation"));
    EXPECT_EQ(params[2].at("is_objective"), bj::value(true));
    EXPECT_EQ(params[3].at("name"), bj::value("d"));
    EXPECT_EQ(params[3].at("is_constraint"), bj::value(true));
    EXPECT_EQ(params[3].at("is_objective"), bj::value(false));

    EXPECT_EQ(bj::serialize(body.at("summary")),
              R"({"n_designs":2,"n_variables":2,"n_evaluations":2,"n_objectives":1,)"
              R"("n_constraints":1,"complete_designs":2,"data_shape":[2,5]})");
}

// The info route counts declarations as they arrive: the objective d counts although the data
// set represents it by the constraint of its name, which is no objective.
TEST_F(DesignPoolApi, InfoRouteCountsTheDeclarations) {
    tool_.set_runs(runs({{"Beam study", 4}}));
    tool_.set_pool_json(example_pool());
    HttpResult r = get("/tulmexproxy/designpool/4/info");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"runid":4,"name":"Beam study","design_count":2,"variable_count":2,)"
                      R"("objective_count":2,"constraint_count":1})");
    EXPECT_EQ(get("/tulmexproxy/designpool/4").json().at("summary").at("n_objectives"),
              bj::value(1));
}

TEST_F(DesignPoolApi, PoolWithoutDesignsKeepsItsParameters) {
    bj::object pool = example_pool();
    pool["designs"] = bj::array{};
    tool_.set_pool_json(pool);
    HttpResult data = get("/tulmexproxy/designpool/4");
    ASSERT_EQ(data.status, 200) << data.body;
    EXPECT_TRUE(data.json().at("data").as_array().empty());
    EXPECT_EQ(bj::serialize(data.json().at("column_ids")), "[0,1,2,3,4]");
    EXPECT_EQ(data.json().at("parameters").as_array().size(), 4u);
    EXPECT_EQ(data.json().at("summary").at("n_designs"), bj::value(0));
    EXPECT_EQ(get("/tulmexproxy/designpool/4/info").json().at("design_count"), bj::value(0));
}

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

TEST_F(DesignPoolApi, DocumentsRoutesAndRecords) {
    const bj::object& doc = app_.openapi();
    const bj::object& paths = doc.at("paths").as_object();
    for (const char* path : {"/tulmexproxy/designpool", "/tulmexproxy/designpool/{runid}",
                             "/tulmexproxy/designpool/{runid}/info"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(paths.contains(path));
        EXPECT_EQ(paths.at(path).at("get").at("tags"), (bj::array{"tulmex-proxy"}));
    }
    EXPECT_EQ(paths.at("/tulmexproxy/designpool/{runid}").at("get").at("summary"),
              bj::value("Get Design Pool Data"));
    const bj::object& schemas = doc.at("components").at("schemas").as_object();
    for (const char* name :
         {"DesignPoolListItem", "DesignPoolInfo", "ParameterResponse", "DataSetResponse"})
        EXPECT_TRUE(schemas.contains(name)) << name;
    EXPECT_THAT(std::string(schemas.at("DataSetResponse")
                                .at("properties")
                                .at("data")
                                .at("description")
                                .as_string()),
                HasSubstr("ids included"));
}

}  // namespace
}  // namespace ombrel::api
