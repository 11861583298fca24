// The outlier_detection plug-in as the service loads it: catalog record, configuration and runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "builtin_plugin_loader.hpp"
#include "outlier_fixtures.hpp"
#include "platform/record/record.hpp"

namespace ombrel::nodes::outlier_detection {
namespace {

namespace bj = boost::json;
using ::testing::HasSubstr;
using testing::make_dataset;
using ::testing::ThrowsMessage;
using testing::with_far_value;

// Loads the plug-in once for the whole suite and shares it through a static pointer. Each test
// creates its own node, so status and error text do not carry over from one test to the next.
class OutlierNode : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        plugin = new nodes::testing::LoadedPlugin(OUTLIER_PLUGIN_DIR, "data_processing");
    }
    static void TearDownTestSuite() {
        delete plugin;
        plugin = nullptr;
    }

    // Takes the config by value so it can add the required name, replacing one the caller may have
    // set. An invalid config throws here, before the node is created.
    std::unique_ptr<WorkflowNode> make_node(bj::object config) {
        const NodeInfo& info = plugin->registry().get_node_info("outlier_detection");
        config["name"] = "outliers";
        return info.node_class->create("node_1", info.config_class->validate(config));
    }

    static nodes::testing::LoadedPlugin* plugin;
};
// A static member that is not inline needs this definition outside the class.
nodes::testing::LoadedPlugin* OutlierNode::plugin = nullptr;

std::shared_ptr<models::DataSet> pool() {
    std::vector<double> ids;
    // Ids run from 101 to 113, so the far value in the last row belongs to design 113 and cannot
    // be mistaken for row 12 or 13.
    for (int i = 1; i <= 13; ++i) ids.push_back(100.0 + i);
    return make_dataset({{"drag", models::ParameterType::EVALUATION, with_far_value(50.0)}}, ids);
}

TEST_F(OutlierNode, IsListedWithItsTypesAndConfiguration) {
    const NodeRegistryInfo info = plugin->registry().get_public_node_info("outlier_detection");
    EXPECT_EQ(info.name, "Outlier Detection");
    EXPECT_EQ(info.group, NodeGroup::PROCESSING);
    EXPECT_EQ(bj::value_from(info.to_json().at("input_schema")),
              bj::parse(R"({"dataset": "DataSet"})"));
    EXPECT_EQ(bj::value_from(info.to_json().at("output_schema")),
              bj::parse(R"({"output": "DataSet", "outliers": "DataSet"})"));
    const bj::object& own = info.node_config_schema;
    const bj::object& properties = own.at("properties").as_object();
    EXPECT_EQ(properties.at("threshold").at("default"), bj::value(3.0));
    // Converted before comparing, so it does not matter whether the schema stores the limit as 0
    // or 0.0.
    EXPECT_EQ(properties.at("threshold").at("exclusiveMinimum").to_number<double>(), 0.0);
    // An empty list is a valid setting: it selects all evaluation columns.
    EXPECT_EQ(properties.at("parameters").at("default"), bj::array{});
    EXPECT_EQ(own.at("$defs").at("OutlierMethod").at("enum"),
              bj::parse(R"(["zscore", "iqr", "mahalanobis"])"));
}

TEST_F(OutlierNode, SplitsInliersFromOutliersWithMetadata) {
    auto node = make_node({{"method", "iqr"}, {"threshold", 1.5}});
    const auto dataset = pool();
    const OutputsPtr out = nodes::testing::run(node->execute({{"dataset", Value(dataset)}}));

    ASSERT_EQ(out->size(), 2u);
    const NodeOutput& inliers = out->at("output");
    const NodeOutput& outliers = out->at("outliers");
    // The near values run from 9.7 to 10.3, so only 50.0 is flagged and 12 of the 13 designs
    // remain.
    EXPECT_EQ(inliers.data.as_dataset()->n_designs(), 12);
    EXPECT_EQ(outliers.data.as_dataset()->design_ids(), std::vector<std::int64_t>{113});
    ASSERT_TRUE(inliers.metadata);
    EXPECT_EQ(inliers.metadata->type()->name(), "OutlierMetadata");
    bj::object metadata = inliers.metadata->to_json();
    EXPECT_TRUE(metadata.at("created_at").is_string());
    // The creation time differs from run to run. Its type is checked first and the entry then
    // removed, so the rest can be compared exactly, including that no other member is present.
    metadata.erase("created_at");
    EXPECT_EQ(metadata, bj::parse(R"({"method": "iqr", "threshold": 1.5, "n_outliers": 1,
                                      "outlier_ids": [113]})"));
    // The record that lists the outliers is attached to the inliers' output, not to the outliers'
    // own.
    EXPECT_FALSE(outliers.metadata);
    EXPECT_EQ(node->status, NodeStatus::COMPLETED);
}

TEST_F(OutlierNode, DefaultsToZScoreAtThree) {
    // make_node adds the name, so method, threshold and parameters all come from their defaults.
    auto node = make_node({});
    const OutputsPtr out = nodes::testing::run(node->execute({{"dataset", Value(pool())}}));
    EXPECT_EQ(out->at("output").metadata->get_string("method"), "zscore");
    EXPECT_EQ(out->at("output").metadata->get_double("threshold"), 3.0);
    EXPECT_EQ(out->at("outliers").data.as_dataset()->design_ids(), std::vector<std::int64_t>{113});
}

TEST_F(OutlierNode, RefusesAnInvalidConfiguration) {
    const auto& config = plugin->registry().get_config_class("outlier_detection");
    // These go straight to the config class, so each one brings its own name; a missing name then
    // cannot be the reason for the refusal. Zero is included because the lower limit of the
    // threshold is exclusive.
    const bj::object cases[] = {
        {{"name", "o"}, {"threshold", 0.0}},
        {{"name", "o"}, {"threshold", -2}},
        {{"name", "o"}, {"method", "median"}},
        {{"name", "o"}, {"parameters", "drag"}},
    };
    for (const bj::object& c : cases)
        EXPECT_THROW(config->validate(c), record::ValidationError) << bj::serialize(c);
    // The loop above already proves that this case throws; here the message must also name the
    // field at fault.
    try {
        config->validate(cases[0]);
    } catch (const record::ValidationError& e) {
        EXPECT_THAT(e.what(), HasSubstr("threshold"));
    }
}

TEST_F(OutlierNode, UnknownParameterFailsTheRunWithItsName) {
    // "drag" exists in the pool and "lift" does not. One unknown name fails the whole run instead
    // of being skipped, and it does so at execution, when the data set is known.
    auto node = make_node({{"parameters", bj::array{"drag", "lift"}}});
    EXPECT_THAT(
        [&] {
            nodes::testing::run(node->execute({{"dataset", Value(pool())}}));
        },
        ThrowsMessage<ValueError>("Unknown parameter: lift"));
    EXPECT_EQ(node->status, NodeStatus::FAILED);
    // The node keeps the same text that the exception carries, so the cause can be read from the
    // node afterwards.
    EXPECT_EQ(node->error_message, "Unknown parameter: lift");
}

}  // namespace
}  // namespace ombrel::nodes::outlier_detection
