// The interactive_plot plug-in as the service loads it: catalog record, runs and GET figure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "builtin_plugin_loader.hpp"
#include "platform/record/record.hpp"
#include "plot_fixtures.hpp"

namespace ombrel::nodes::interactive_plot {
namespace {

namespace bj = boost::json;
using ::testing::HasSubstr;
using testing::make_dataset;
using testing::NaN;
using ::testing::ThrowsMessage;

// The plug-in is loaded once, before the first test, and deleted after the last. Tests hold their
// nodes in local variables, so the nodes are gone by then and no figure or status passes from one
// test to another.
class PlotNode : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        plugin = new nodes::testing::LoadedPlugin(PLOT_PLUGIN_DIR, "analysis");
    }
    static void TearDownTestSuite() {
        delete plugin;
        plugin = nullptr;
    }

    // Takes the route from raw settings to a node: look up the NodeInfo, validate the JSON into a
    // config, pass that to create. config is a copy, so setting the name does not touch the
    // caller's object. "node_7" is the id that error messages quote.
    std::unique_ptr<WorkflowNode> make_node(bj::object config) {
        const NodeInfo& info = plugin->registry().get_node_info("interactive_plot");
        config["name"] = "plot";
        return info.node_class->create("node_7", info.config_class->validate(config));
    }

    static bj::value get_figure(WorkflowNode& node) {
        std::optional<NodeOperation> op = node.find_operation("get_figure");
        // A logic_error, and not a ValueError, keeps a missing operation from being taken for the
        // "no figure yet" failure that a test expects.
        if (!op) throw std::logic_error("no get_figure operation");
        return nodes::testing::run(op->call(node, nullptr, nullptr));
    }

    static nodes::testing::LoadedPlugin* plugin;
};
nodes::testing::LoadedPlugin* PlotNode::plugin = nullptr;

// The third design has no x, so the run also has to carry a missing value through to the figure.
std::shared_ptr<models::DataSet> pool() {
    return make_dataset({{"x", {1.0, 2.0, NaN}, "mm"}, {"y", {4.0, 5.0, 6.0}}}, {1, 2, 3});
}

TEST_F(PlotNode, IsListedWithItsTypesAndFigureRoute) {
    const NodeRegistryInfo info = plugin->registry().get_public_node_info("interactive_plot");
    EXPECT_EQ(info.name, "Interactive Plot");
    EXPECT_EQ(info.group, NodeGroup::ANALYSIS);
    EXPECT_EQ(bj::value_from(info.to_json().at("input_schema")),
              bj::parse(R"({"dataset": "DataSet"})"));
    EXPECT_EQ(bj::value_from(info.to_json().at("output_schema")),
              bj::parse(R"({"figure": "dict"})"));
    EXPECT_EQ(info.node_config_schema.at("$defs").at("PlotType").at("enum"),
              bj::parse(R"(["scatter", "parallel_coordinates", "histogram", "pareto"])"));

    const auto& endpoints = plugin->registry().get_custom_endpoints("interactive_plot");
    // The handler_name checked below is the same string that get_figure() gives to find_operation,
    // so the listed route and the callable operation stay tied together.
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0].path, "figure");
    EXPECT_EQ(endpoints[0].method, "GET");
    EXPECT_EQ(endpoints[0].handler_name, "get_figure");
    EXPECT_FALSE(endpoints[0].request_model);
}

TEST_F(PlotNode, RunGivesTheFigureAndTheRouteServesIt) {
    auto node = make_node({{"plot_type", "scatter"}, {"title", "Study"}});
    const OutputsPtr out = nodes::testing::run(node->execute({{"dataset", Value(pool())}}));
    const Value& figure = out->at("figure").data;
    ASSERT_TRUE(figure.is_map());
    // The node puts the figure out as a map Value; turned back into JSON it can be compared with
    // the answer of the route.
    const bj::value json = *to_json(figure);
    EXPECT_EQ(json.at("data").at(0).at("x"), bj::parse("[1.0, 2.0, null]"));
    EXPECT_EQ(json.at("layout").at("xaxis").at("title").at("text"), "x [mm]");
    EXPECT_EQ(json.at("layout").at("title").at("text"), "Study");
    EXPECT_EQ(get_figure(*node), json);

    // A run served from the cache still leaves its figure to the route.
    auto again = nodes::testing::run(node->execute({{"dataset", Value(pool())}}));
    // The second pool() is built anew with equal content, and the run still counts as cached, so a
    // hit does not need the same data set object.
    EXPECT_EQ(node->status, NodeStatus::CACHED);
    EXPECT_EQ(get_figure(*node), json);
}

TEST_F(PlotNode, RouteBeforeAnyRunFailsClearly) {
    // With just a name in the config, plot_type takes its default. The call therefore fails for
    // want of a run and not for want of settings.
    auto node = make_node({});
    EXPECT_THAT([&] { get_figure(*node); },
                ThrowsMessage<ValueError>("Node 'node_7' has no figure yet: run it first"));
    // An unknown operation gives an empty result and does not throw.
    EXPECT_FALSE(node->find_operation("predict"));
}

TEST_F(PlotNode, FailuresNameTheParameter) {
    // The config is accepted although pool() has no cost column, because the column names are
    // known only once a data set arrives. The error comes from the run, which also marks the node
    // FAILED.
    auto node = make_node({{"plot_type", "pareto"}, {"y", "cost"}});
    EXPECT_THAT(
        [&] {
            nodes::testing::run(node->execute({{"dataset", Value(pool())}}));
        },
        ThrowsMessage<ValueError>("Unknown parameter for 'y': cost"));
    EXPECT_EQ(node->status, NodeStatus::FAILED);

    const auto& config = plugin->registry().get_config_class("interactive_plot");
    try {
        // plot_type has a fixed set of values, so a wrong one is refused at validation, before any
        // node exists.
        config->validate(bj::object{{"name", "p"}, {"plot_type", "pie"}});
        ADD_FAILURE() << "plot_type pie was accepted";
    } catch (const record::ValidationError& e) {
        EXPECT_THAT(e.what(), HasSubstr("plot_type"));
    }
}

}  // namespace
}  // namespace ombrel::nodes::interactive_plot
