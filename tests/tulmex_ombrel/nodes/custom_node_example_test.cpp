// The example plug-in of examples/custom_node, built out of tree by the CTest fixture
// custom_node_example_build and found through OMBREL_NODES_DIR, which CTest sets.
#include "tulmex_ombrel/nodes/discovery.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "node_test_support.hpp"

using namespace ombrel::nodes;
using namespace ombrel::nodes::testing;

TEST(CustomNodeExample, IsFoundThroughTheEnvironmentAndRuns) {
    const char* dirs = std::getenv("OMBREL_NODES_DIR");
    ASSERT_NE(dirs, nullptr) << "run through ctest, which builds the example and sets the path";

    NodeRegistry registry;
    // The built-in directory is one that should not exist, so the single node listed below has to
    // come from OMBREL_NODES_DIR. It also shows that a missing directory does not stop discovery.
    discover_and_register_nodes("/nonexistent/builtin", registry);
    ASSERT_EQ(registry.list_nodes(), std::vector<std::string>{"scale_values"});
    const NodeInfo& info = registry.get_node_info("scale_values");
    EXPECT_EQ(info.metadata.group, NodeGroup::PROCESSING);
    EXPECT_EQ(info.node_class->info->name(), "ScaleNode");

    const NodeRegistryInfo pub = registry.get_public_node_info("scale_values");
    EXPECT_EQ(*pub.input_schema.find("dataset"), "DataSet");
    EXPECT_TRUE(pub.node_config_schema.at("properties").as_object().contains("factor"));

    auto config = info.config_class->validate(boost::json::object{{"name", "x3"}, {"factor", 3}});
    auto node = info.node_class->create("node_1", config);
    // Each row is the design id followed by its value: design 1 has 0.5 and design 2 has 1.5.
    auto input = pool("pool", {{1.0, 0.5}, {2.0, 1.5}});
    const InputValues in{{"dataset", Value(input)}};
    // Asserted first, so that refused inputs show up here and not as a failed run.
    ASSERT_TRUE(node->validate_inputs(in));
    OutputsPtr out = run(node->execute(in));
    const auto& scaled = out->at("output").data.as_dataset();
    // Factor 3 turns 0.5 into 1.5 and 1.5 into 4.5. The ids must stay 1 and 2; scaling the whole
    // matrix would make them 3 and 6.
    EXPECT_EQ(scaled->design_ids(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(scaled->get_parameter_values(1), (std::vector<double>{1.5, 4.5}));
    EXPECT_EQ(input->get_parameter_values(1), (std::vector<double>{0.5, 1.5}));  // untouched
}
