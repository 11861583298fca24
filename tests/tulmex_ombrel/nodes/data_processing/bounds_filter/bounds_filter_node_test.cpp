// The node type through its plug-in entry, as discovery sees it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "linked_plugin.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/data_processing/bounds_filter/metadata_types.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace ombrel::nodes::bounds_filter {
namespace {

namespace bj = boost::json;
using ::testing::HasSubstr;

using ombrel::testing::Plugin;
using ombrel::testing::plugin;

// The config goes through the plug-in's own config type before the class sees it, so a config that
// breaks the schema throws here, before a node exists.
std::unique_ptr<WorkflowNode> make_node(const bj::value& config) {
    const Plugin p = plugin();
    return p.node_class->create("node_1", p.config_type->validate(config));
}

// Runs the node's coroutine to its end on a private io_context. io.run() returns once no work is
// left, and by then the completion handler has filled either error or result; the handler may
// capture these locals by reference because it runs inside this call.
OutputsPtr run(WorkflowNode& node, const InputValues& inputs) {
    boost::asio::io_context io;
    OutputsPtr result;
    std::exception_ptr error;
    boost::asio::co_spawn(io, node.execute(inputs), [&](std::exception_ptr e, OutputsPtr out) {
        error = e;
        result = std::move(out);
    });
    io.run();
    // A throw inside the coroutine arrives as an exception_ptr; rethrowing it lets callers match
    // the original type, such as ValueError.
    if (error) std::rethrow_exception(error);
    return result;
}

std::shared_ptr<models::DataSet> x_pool() {
    auto reg = std::make_shared<models::ParameterRegistry>();
    reg->add_parameter("x", models::ParameterType::DESIGN_VARIABLE);
    models::Matrix m(4, 2);
    // Each row is a design id followed by x, so designs 1 to 4 have x = 0.1, 0.4, 0.6 and 0.9.
    m << 1, 0.1, 2, 0.4, 3, 0.6, 4, 0.9;
    return std::make_shared<models::DataSet>("pool", m, std::vector<std::int64_t>{0, 1}, reg);
}

TEST(BoundsFilterNode, DeclaresItsTypesAndAcceptsTheCatalogsThrowawayConfig) {
    // A name alone must be enough to validate, so the bounds need a default.
    auto node = make_node(bj::object{{"name", "dummy"}});
    EXPECT_EQ(node->get_input_schema().at("dataset"), dataset_type());
    const Schema out = node->get_output_schema();
    EXPECT_EQ(out.keys(), (std::vector<std::string>{"output", "rejected"}));
    EXPECT_EQ(node->class_info().name(), "BoundsFilterNode");
}

TEST(BoundsFilterNode, SplitsTheInputAndCountsInItsMetadata) {
    auto node =
        make_node(bj::parse(R"({"name": "f", "bounds": [{"parameter": "x", "upper": 0.5}]})"));
    InputValues inputs;
    inputs.insert_or_assign("dataset", Value(x_pool()));
    OutputsPtr out = run(*node, inputs);

    // With an upper bound of 0.5, designs 1 (0.1) and 2 (0.4) pass, while 3 (0.6) and 4 (0.9) go
    // to the other output.
    EXPECT_EQ(out->at("output").data.as_dataset()->design_ids(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(out->at("rejected").data.as_dataset()->design_ids(),
              (std::vector<std::int64_t>{3, 4}));
    const auto& meta = out->at("output").metadata;
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->type()->is_subclass_of(*node_metadata_base_type()));
    EXPECT_EQ(meta->type()->name(), "BoundsFilterMetadata");
    EXPECT_EQ(meta->get_int("n_input"), 4);
    EXPECT_EQ(meta->get_int("n_kept"), 2);
    EXPECT_EQ(meta->get_int("n_rejected"), 2);
    // The counts describe the whole split but travel with "output"; "rejected" carries no
    // metadata.
    EXPECT_FALSE(out->at("rejected").metadata);
}

TEST(BoundsFilterNode, AnUnknownParameterFailsTheNode) {
    // The config itself is valid: names can be checked only against a data set, so this node is
    // built and fails when it runs.
    auto node = make_node(bj::parse(R"({"name": "f", "bounds": [{"parameter": "span"}]})"));
    InputValues inputs;
    inputs.insert_or_assign("dataset", Value(x_pool()));
    EXPECT_THROW(run(*node, inputs), ValueError);
    // The failure is rethrown to the caller and also recorded on the node, with the same text as
    // the exception.
    EXPECT_EQ(node->status, NodeStatus::FAILED);
    EXPECT_EQ(node->error_message, "Unknown parameter: span");
}

TEST(BoundsFilterNode, RefusesBoundsItCannotRead) {
    // In turn: a misspelt key, a bound with no parameter, and a string where a number is needed.
    // None is ignored or converted.
    for (const char* bounds : {R"([{"parameter": "x", "lowr": 1}])", R"([{"lower": 1}])",
                               R"([{"parameter": "x", "upper": "1"}])"}) {
        const std::string config = std::string(R"({"name": "f", "bounds": )") + bounds + "}";
        EXPECT_THROW(make_node(bj::parse(config)), record::ValidationError) << bounds;
    }
}

TEST(BoundsFilterMetadata, RefusesUnknownMembersAndNegativeCounts) {
    const auto& type = bounds_filter_metadata_type();
    EXPECT_THROW(
        type->validate(bj::parse(R"({"n_input": 1, "n_kept": 1, "n_rejected": 0, "x": 1})")),
        record::ValidationError);
    // The counts still add up (-1 + 2 = 1), so a check of the sum alone would let this through;
    // the sign has to be checked too.
    EXPECT_THROW(make_bounds_filter_metadata(1, -1, 2), record::ValidationError);
}

}  // namespace
}  // namespace ombrel::nodes::bounds_filter
