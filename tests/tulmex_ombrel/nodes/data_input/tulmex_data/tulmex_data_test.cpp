// The design pool node type and its logic against an in-process design tool on the test's own
// event loop.
#include "tulmex_ombrel/nodes/data_input/tulmex_data/design_pool_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <string>

#include "../../../../platform/http/client/stand_in.hpp"
#include "../../../integrations/tulmex_environment.hpp"
#include "linked_plugin.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace ombrel::nodes::tulmex_data {
namespace {

namespace bj = boost::json;
using ::testing::HasSubstr;
using namespace stand_in;

// One design with one variable, one evaluation and one constraint. The lists inside the design
// carry no names; they pair by position with the definitions, so 2.5 belongs to span, 40.0 to mass
// and the monitor 0.8 to stress.
const char* kPool = R"({
  "constraints": [{"comperator": "<=", "considered": true, "dbid": 31, "name": "stress"}],
  "design_variables": [{"active": true, "dbid": 11, "lower_bound": 0, "name": "span",
                        "upper_bound": 10}],
  "designs": [{"constraints": [{"limit": 1.0, "monitor": 0.8, "state": "satisfied"}],
               "dbid": 7, "design_variables": [2.5], "evaluations": [40.0], "name": "D7",
               "runid": 3, "state": "completed"}],
  "evaluations": [{"dbid": 21, "name": "mass", "objective": true}]})";

using ombrel::testing::Plugin;
using ombrel::testing::plugin;

// A config with a missing or wrongly typed member throws from validate, before any node is created
// or any request goes out.
std::unique_ptr<WorkflowNode> make_node(bj::object config) {
    const Plugin p = plugin();
    return p.node_class->create("node_1", p.config_type->validate(config));
}

// The tool answers by request target from `answers` (404 for others) and records the targets.
class TulmexDataTest : public ::testing::Test {
  protected:
    // Declared first and therefore destroyed last, since the server below is built on this loop.
    asio::io_context io;
    // Wing's run id is 7.9 on purpose: the tests expect it to be cut to 7.
    std::map<std::string, std::pair<int, std::string>> answers{
        {"/experimental/designpool/",
         {200, R"({"runs": [{"name": "Beam", "runid": 3}, {"name": "Wing", "runid": 7.9}]})"}},
        {"/experimental/designpool/3", {200, kPool}}};
    // This and answers stand before the server because its handler uses both, so they exist before
    // it starts and outlast it.
    std::vector<std::string> targets;
    // The answer is looked up at each request, so a test can change answers between two runs. The
    // target is recorded before the lookup, so requests that end in 404 are counted as well.
    Server tool{io, http_session([this](const ServerRequest& req) {
                    targets.emplace_back(req.target());
                    auto it = answers.find(std::string(req.target()));
                    if (it == answers.end()) return answer(404, R"({"detail": "gone"})");
                    return answer(it->second.first, it->second.second, "application/json");
                })};
    // Comes after the server because it needs the server's URL, and before any test body, so the
    // client that a node asks for is pointed at this server.
    TulmexEnvironment env{{{"TULMEX_BASE_URL", tool.url()}, {"TULMEX_MAX_RETRIES", "1"}}};

    // The process-wide client lives on this loop; drop it before the loop goes.
    void TearDown() override { run(io, integrations::close_tulmex_client); }

    // Drives the loop until the node has finished. The lambda holds out and node by reference,
    // which is sound because run() comes back only after the coroutine is done. An exception from
    // the node passes through to the caller.
    OutputsPtr execute(WorkflowNode& node) {
        OutputsPtr out;
        run(io, [&]() -> asio::awaitable<void> { out = co_await node.execute({}); });
        return out;
    }
    // The message the node failed with.
    std::string failure(WorkflowNode& node) {
        // The exception and the node's own record have to agree, so both the status and the stored
        // message are checked before the text is returned.
        try {
            execute(node);
        } catch (const std::exception& e) {
            EXPECT_EQ(node.status, NodeStatus::FAILED);
            EXPECT_EQ(node.error_message.value_or(""), e.what());
            return e.what();
        }
        // Reached only when nothing was thrown. The test is marked as failed, and the empty string
        // just gives the caller something to compare.
        ADD_FAILURE() << "the node succeeded";
        return "";
    }
};

TEST_F(TulmexDataTest, DeclaresOnlyItsOutputAndAcceptsTheCatalogsThrowawayConfig) {
    const Plugin p = plugin();
    ASSERT_TRUE(p.node_class && p.config_type);
    EXPECT_EQ(p.node_class->info->name(), "TulmexDataNode");
    // Run id 0 is in neither list nor pool answers, yet the node can be created and describe its
    // schemas, as neither asks the tool.
    auto node = make_node({{"name", "dummy"}, {"run_id", 0}});
    EXPECT_TRUE(node->get_input_schema().empty());
    const Schema out = node->get_output_schema();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.at("output"), dataset_type());
    EXPECT_TRUE(node->config.get("dataset_name").is_null());
    EXPECT_THROW(make_node({{"name", "n"}}), record::ValidationError) << "run_id is required";
    // Text is not converted to a number, so a word as run id is refused by validation.
    EXPECT_THROW(make_node({{"name", "n"}, {"run_id", "three"}}), record::ValidationError);
}

TEST_F(TulmexDataTest, OutputsTheConvertedPoolNamedAfterItsRun) {
    auto node = make_node({{"name", "pool"}, {"run_id", 3}});
    OutputsPtr out = execute(*node);
    EXPECT_EQ(node->status, NodeStatus::COMPLETED);
    const auto dataset = out->at("output").data.as_dataset();
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->name(), "Beam");
    EXPECT_EQ(dataset->description().value_or(""), "Design pool data from Tulmex run ID 3");
    // Column 0 is the design id, followed by variables, evaluations and constraints: span is 1,
    // mass 2 and stress 3. The tool's own numbers 11, 21 and 31 are not carried over as column
    // ids.
    EXPECT_EQ(dataset->column_ids(), (std::vector<std::int64_t>{0, 1, 2, 3}));
    ASSERT_EQ(dataset->n_designs(), 1);
    // The design's dbid 7 serves as its id.
    EXPECT_EQ(dataset->data()(0, 0), 7.0);
    EXPECT_EQ(dataset->data()(0, 2), 40.0);
    // A constraint column holds the monitored value 0.8, not the limit 1.0.
    EXPECT_EQ(dataset->data()(0, 3), 0.8);
    EXPECT_EQ(dataset->registry()->get_objective_ids(), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(dataset->registry()->get_constraint_ids(), (std::vector<std::int64_t>{3}));
    // The list is asked first, for the run's name, then the pool itself. ElementsAre also rules
    // out further requests.
    EXPECT_THAT(targets,
                ::testing::ElementsAre("/experimental/designpool/", "/experimental/designpool/3"));
}

TEST_F(TulmexDataTest, NamesThePool) {
    struct Case {
        bj::object config;
        std::string name;
        bool asks_list;
    };
    // Run 9 has a pool but does not appear in the list of runs, so its name has to be made from
    // the run id.
    answers["/experimental/designpool/9"] = {200, kPool};
    const Case cases[] = {
        {{{"name", "n"}, {"run_id", 3}, {"dataset_name", "My beams"}}, "My beams", false},
        {{{"name", "n"}, {"run_id", 3}, {"dataset_name", ""}}, "Beam", true},
        {{{"name", "n"}, {"run_id", 7}}, "Wing", true},
        {{{"name", "n"}, {"run_id", 9}}, "Tulmex_DesignPool_9", true},
    };
    // A name given in the config makes the list needless, so My beams costs one request. Otherwise
    // the list is asked as well, which makes two, even for run 9, where it yields no name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers["/experimental/designpool/7"] = {200, kPool};
        // Cleared for each case, so the count below covers this run alone.
        targets.clear();
        auto node = make_node(c.config);
        EXPECT_EQ(execute(*node)->at("output").data.as_dataset()->name(), c.name);
        EXPECT_EQ(targets.size(), c.asks_list ? 2u : 1u);
    }
}

// Failures of the tool reach the node with the client's own message, conversion failures with
// the conversion's.
TEST_F(TulmexDataTest, FailsWithTheMessageOfWhatWentWrong) {
    struct Case {
        const char* what;
        std::string target;
        std::pair<int, std::string> answer;
        std::string message;
    };
    // In the last case the six characters [40.0] are swapped for an empty list, so mass is still
    // defined but the design has no value for it. That has to fail in the conversion, after both
    // requests have succeeded.
    const Case cases[] = {
        {"pool 404",
         "/experimental/designpool/3",
         {404, R"({"detail": "gone"})"},
         "Tulmex API error: 404 - gone"},
        {"list 503", "/experimental/designpool/", {503, "busy"}, "Tulmex API error: 503 - busy"},
        {"pool not a pool",
         "/experimental/designpool/3",
         {200, "{}"},
         "Failed to parse design pool response: "},
        {"evaluation missing",
         "/experimental/designpool/3",
         {200, std::string(kPool).replace(std::string(kPool).find("[40.0]"), 6, "[]")},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The usual answer is put back at the end of the round, so each case breaks exactly one
        // request and the other one still works.
        const auto saved = answers[c.target];
        answers[c.target] = c.answer;
        auto node = make_node({{"name", "n"}, {"run_id", 3}});
        const std::string message = failure(*node);
        // An empty expected message means the wording is left open: there has to be some text, but
        // not one that blames the tool's reply.
        if (!c.message.empty()) {
            EXPECT_THAT(message, ::testing::StartsWith(c.message));
        } else {
            EXPECT_FALSE(message.empty());
            EXPECT_THAT(message, ::testing::Not(HasSubstr("Tulmex API error")));
        }
        answers[c.target] = saved;
    }
    // The tool unreachable (and the kept connections gone with the client): the exchange's
    // failure.
    tool.stop();
    // Closing the client as well makes the next run open a connection of its own, which then fails
    // at the stopped server.
    run(io, integrations::close_tulmex_client);
    auto node = make_node({{"name", "n"}, {"run_id", 3}, {"cache_enabled", false}});
    EXPECT_THAT(failure(*node), ::testing::StartsWith("Request error: "));
}

TEST_F(TulmexDataTest, RunsOperationListsTheToolsRuns) {
    const Plugin p = plugin();
    // Guards the access to the first endpoint on the next line.
    ASSERT_EQ(p.node_class->endpoints.size(), 1u);
    const NodeEndpointDefinition& def = p.node_class->endpoints[0];
    EXPECT_EQ(def.path, "runs");
    EXPECT_EQ(def.method, "GET");
    EXPECT_FALSE(def.request_model);

    auto node = make_node({{"name", "n"}, {"run_id", 3}});
    EXPECT_FALSE(node->find_operation("predict"));
    // The operation is looked up by the handler name that the endpoint declares, so the two have
    // to stay in step. An unknown name, as above, gives an empty result and does not throw.
    std::optional<NodeOperation> op = node->find_operation(def.handler_name);
    ASSERT_TRUE(op);
    bj::value result;
    run(io,
        [&]() -> asio::awaitable<void> { result = co_await op->call(*node, nullptr, nullptr); });
    // Comparing the serialized text also fixes the order of the members and the run id as an
    // integer, 7 for Wing's 7.9.
    EXPECT_EQ(bj::serialize(result), R"([{"runid":3,"name":"Beam"},{"runid":7,"name":"Wing"}])");

    answers["/experimental/designpool/"] = {401, ""};
    // A refusal by the tool leaves the operation as the client's own exception type.
    EXPECT_THROW(
        run(io, [&]() -> asio::awaitable<void> { co_await op->call(*node, nullptr, nullptr); }),
        integrations::TulmexAPIError);
}

}  // namespace
}  // namespace ombrel::nodes::tulmex_data
