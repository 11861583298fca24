/*
 * Checks the proxy's list, data and info routes over HTTP against a tool that answers in process
 * from a script. A test sets the run list and the pool separately, then sends requests through the
 * fixture's get and compares status and body. The two scripts meet only in the proxy, which takes
 * a pool's name from the run list and its content from the pool answer. A scripted answer stays in
 * force until it is replaced. Several checks compare serialized text, so the order of members and
 * the number format count too.
 */
#include "tulmex_ombrel/api/designpool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "designpool_test_support.hpp"
#include "platform/support/clock.hpp"

namespace ombrel::api {
namespace {

using namespace designpool_testing;
using ::testing::HasSubstr;

// Ids are cut toward zero, not rounded or floored: 7.9 becomes 7 and -2.5 becomes -2. The expected
// text also fixes the order, which is the tool's own and not sorted by id.
TEST_F(DesignPoolApi, ListsRunsInToolOrderWithTruncatedIds) {
    tool_.set_runs(runs({{"first", 3}, {"second", 5}, {"third", 7.9}, {"fourth", -2.5}}));
    HttpResult r = get("/tulmexproxy/designpool");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"([{"runid":3,"name":"first","description":null,"design_count":null},)"
                      R"({"runid":5,"name":"second","description":null,"design_count":null},)"
                      R"({"runid":7,"name":"third","description":null,"design_count":null},)"
                      R"({"runid":-2,"name":"fourth","description":null,"design_count":null}])");
    // Listing must not fetch pools; design_count stays null instead of costing one call per run.
    EXPECT_TRUE(tool_.pool_calls().empty());

    // No runs is a normal answer, an empty array and not an error.
    tool_.set_runs(bj::array{});
    EXPECT_EQ(get("/tulmexproxy/designpool").body, "[]");
}

TEST_F(DesignPoolApi, ListPathWithTrailingSlashRedirects) {
    HttpResult r = get("/tulmexproxy/designpool/");
    EXPECT_EQ(r.status, 307);
    // The location may be absolute or relative, so only its end is compared. A missing header
    // turns into an empty string and fails the match.
    EXPECT_THAT(r.header("location").value_or(""), ::testing::EndsWith("/tulmexproxy/designpool"));
}

// The pool's name comes from the first run whose id truncates to the requested one; the two
// routes fall back to different names.
TEST_F(DesignPoolApi, NamesThePoolAfterItsRun) {
    // The two expected names differ only when no run matches, as each route then builds its own
    // fallback from the requested id.
    struct Case {
        const char* what;
        bj::array runs;
        int runid;
        std::string data_name;
        std::string info_name;
    };
    // With -4.5, truncation gives -4 where flooring would give -5, so the case tells them apart.
    // In "two runs, one id" both 4 and 4.0 match, and the earlier run wins.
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
    // The case without a matching run comes last, so the last recorded call must carry its id.
    EXPECT_EQ(tool_.pool_calls().back(), "9") << "the pool is fetched whether or not a run matched";
}

TEST_F(DesignPoolApi, DataRouteAnswersTheConvertedPool) {
    tool_.set_runs(runs({{"Beam study", 4}}));
    tool_.set_pool_json(example_pool());
    HttpResult r = get("/tulmexproxy/designpool/4");
    ASSERT_EQ(r.status, 200) << r.body;
    // Held by value, so that the references taken from it below stay valid for the whole test.
    const bj::object body = r.json().as_object();

    // Boost.JSON objects iterate in insertion order, so this compares the order of the members as
    // well as their names.
    std::vector<std::string> members;
    for (const auto& m : body) members.emplace_back(m.key());
    EXPECT_THAT(members,
                ::testing::ElementsAre("name", "description", "created_date", "updated_date",
                                       "data", "column_ids", "parameters", "summary"));
    // The time differs on each run, so the test asks only that it parses.
    EXPECT_TRUE(parse_iso_text(body.at("created_date").as_string()).has_value());
    // Every value is a float, ids included; the namesake evaluation d is not read, the
    // constraint's monitor is.
    EXPECT_THAT(r.body, HasSubstr(R"("data":[[7.0,0.5,1.5,10.0,0.7],[8.0,0.25,2.0,11.0,1.2]])"));
    // Column 0 is the design's dbid and 1 to 4 are a, b, c and d. The first row thus reads 7 for
    // the id, 0.5 and 1.5 for the variables, 10 for c and 0.7 for d.
    EXPECT_EQ(bj::serialize(body.at("column_ids")), "[0,1,2,3,4]");

    // Four parameters for five columns: the id column has none, so a, the first parameter, carries
    // id 1.
    const bj::array& params = body.at("parameters").as_array();
    ASSERT_EQ(params.size(), 4u);
    EXPECT_THAT(r.body, HasSubstr(R"({"id":1,"tulmex_dbid":11,"name":"a","type":"design_variable",)"
                                  R"("lower_bound":0.0,"upper_bound":10.0,"unit":null,)"
                                  R"("description":"Design variable from Tulmex: a",)"
                                  R"("is_objective":false,"is_constraint":false,"metadata":{}})"));
    EXPECT_EQ(params[1].at("tulmex_dbid"), bj::value(12)) << "dbid 12.9 truncates";
    EXPECT_EQ(params[2].at("type"), bj::value("evaluation"));
    // c stays an objective. d is declared as one too, but it appears as the constraint of that
    // name and so is not flagged.
    EXPECT_EQ(params[2].at("is_objective"), bj::value(true));
    EXPECT_EQ(params[3].at("name"), bj::value("d"));
    EXPECT_EQ(params[3].at("is_constraint"), bj::value(true));
    EXPECT_EQ(params[3].at("is_objective"), bj::value(false));

    // The shape is two designs by five columns, the id column included.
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
    // The same pool gives 2 objectives on the info route and 1 here, because d is counted only
    // there.
    EXPECT_EQ(get("/tulmexproxy/designpool/4").json().at("summary").at("n_objectives"),
              bj::value(1));
}

TEST_F(DesignPoolApi, PoolWithoutDesignsKeepsItsParameters) {
    // Only the designs are emptied. Columns and parameters come from the declarations, so they
    // must survive without a single row.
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

// Reads the document straight from the application, so no scripted answer matters here.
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
    // Guards the note that tells API users the first value of a row is an id and not a parameter.
    EXPECT_THAT(std::string(schemas.at("DataSetResponse")
                                .at("properties")
                                .at("data")
                                .at("description")
                                .as_string()),
                HasSubstr("ids included"));
}

}  // namespace
}  // namespace ombrel::api
