// The node type through its plug-in entry, as discovery sees it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "join_fixtures.hpp"
#include "linked_plugin.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace ombrel::nodes::join_dataset {
namespace {

namespace bj = boost::json;
using namespace testing;

using ombrel::testing::Plugin;
using ombrel::testing::plugin;

// Takes the config as an object so that tests can write it as a braced list. An invalid one throws
// from validate, before create is reached.
std::unique_ptr<WorkflowNode> make_node(bj::object config) {
    const Plugin p = plugin();
    return p.node_class->create("node_1", p.config_type->validate(config));
}

// Blocks until the node's coroutine has finished, then returns its outputs or throws what the
// coroutine threw.
OutputsPtr run(WorkflowNode& node, const InputValues& inputs) {
    boost::asio::io_context io;
    OutputsPtr result;
    std::exception_ptr error;
    boost::asio::co_spawn(io, node.execute(inputs), [&](std::exception_ptr e, OutputsPtr out) {
        error = e;
        result = std::move(out);
    });
    io.run();
    if (error) std::rethrow_exception(error);
    return result;
}

// Wraps the data sets as one list value under "dataset". An empty argument still sets the input,
// to a list of length zero, so the node meets an empty list and not an absent input.
InputValues list_input(std::initializer_list<std::shared_ptr<const models::DataSet>> sets) {
    ValueList list;
    // Node values hold data sets as mutable pointers; nodes treat them as read-only.
    for (const auto& ds : sets) list.emplace_back(std::const_pointer_cast<models::DataSet>(ds));
    InputValues inputs;
    inputs.insert_or_assign("dataset", Value(std::move(list)));
    return inputs;
}

TEST(JoinDatasetNode, TakesAListOfDataSetsAndGivesOne) {
    auto node = make_node({{"name", "dummy"}});
    EXPECT_EQ(node->get_input_schema().at("dataset"), list_of(dataset_type()));
    EXPECT_EQ(node->get_output_schema().at("output"), dataset_type());
    // The config gave no mode, so this is the default.
    EXPECT_EQ(node->config.get_string("mode"), "rows");
}

TEST(JoinDatasetNode, JoinsInTheConfiguredModeUnderTheNodesName) {
    // The inputs have only design 2 in common. Joining rows keeps all three rows, with NaN where
    // an input lacks the column; joining columns leaves one row, {2, 2, 20}.
    const auto a = make("a", {eval("f")}, {{1, 1}, {2, 2}});
    const auto b = make("b", {eval("g")}, {{2, 20}});
    struct Case {
        const char* mode;
        models::Matrix want;
    } cases[] = {
        {"rows", matrix({{1, 1, kNaN}, {2, 2, kNaN}, {2, kNaN, 20}})},
        {"columns", matrix({{2, 2, 20}})},
    };
    for (const Case& c : cases) {
        auto node = make_node({{"name", "Both pools"}, {"mode", c.mode}});
        OutputsPtr out = run(*node, list_input({a, b}));
        const auto& joined = out->at("output").data.as_dataset();
        // The result takes the configured name, not the node id "node_1" or the name of an input.
        EXPECT_EQ(joined->name(), "Both pools") << c.mode;
        EXPECT_TRUE(same_values(joined->data(), c.want)) << c.mode;
    }
}

TEST(JoinDatasetNode, AnEmptyListFailsTheNode) {
    auto node = make_node({{"name", "j"}});
    // The node can be built without knowing its inputs, so the empty list is noticed only when it
    // runs.
    EXPECT_THROW(run(*node, list_input({})), ValueError);
    EXPECT_EQ(node->status, NodeStatus::FAILED);
    EXPECT_EQ(node->error_message,
              "No data sets to join: connect at least one data set to the input 'dataset'");
}

TEST(JoinDatasetNode, RefusesAnUnknownMode) {
    // The mode is checked with the config, so no node with an unknown mode is created.
    EXPECT_THROW(make_node({{"name", "j"}, {"mode", "outer"}}), record::ValidationError);
}

}  // namespace
}  // namespace ombrel::nodes::join_dataset
