/*
 * Checks the in-memory workflow store without an engine or a fixture. The tests put shared graphs
 * into a store local to each test, edit or replace them, and read back listings, pointers and
 * totals, so they depend on the store sharing the graph and not copying it. PlainNode only gives
 * the graphs something to count and connect; its execution is never called for.
 */
#include "tulmex_ombrel/storage/workflow_memory.hpp"

#include <gtest/gtest.h>

#include "run_task.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::storage {
namespace {

using testing::run;
using workflow::WorkflowGraph;

// A node that declares one string input and one string output and is never run.
class PlainNode : public nodes::WorkflowNode {
  public:
    // The id does double duty as the node's id and as the "name" in its configuration, which
    // passes through validate() first.
    explicit PlainNode(std::string id)
        : WorkflowNode(id, nodes::node_config_type()->validate(boost::json::object{{"name", id}})) {
    }
    static const ClassInfo& info() {
        static const ClassInfo c("PlainNode", {&WorkflowNode::base_class_info()});
        return c;
    }
    const ClassInfo& class_info() const override { return info(); }
    boost::asio::awaitable<nodes::OutputMap> execute_impl(const nodes::InputValues&) override {
        co_return nodes::OutputMap{};
    }
    // The key "dataset" here and "output" below are the ones an edge uses when it names none, as
    // the edges in the statistics test do.
    nodes::Schema get_input_schema() const override { return {{"dataset", nodes::str_type()}}; }
    nodes::Schema get_output_schema() const override { return {{"output", nodes::str_type()}}; }
};

std::shared_ptr<WorkflowGraph> graph(const std::string& id) {
    return std::make_shared<WorkflowGraph>(id, workflow::WorkflowMetadata{.name = id});
}

using Stats = std::vector<std::pair<std::string, std::int64_t>>;
// Turns the statistics into pairs that can be compared with a literal, order included.
Stats stats_of(WorkflowStorage& s) {
    const StorageStats stats = run(s.get_storage_stats());
    return {stats.begin(), stats.end()};
}

TEST(InMemoryWorkflowStorage, StatisticsCountTheGraphsAsTheyAreNow) {
    InMemoryWorkflowStorage s;
    EXPECT_EQ(stats_of(s),
              (Stats{{"total_workflows", 0}, {"total_nodes", 0}, {"total_connections", 0}}));
    auto g1 = graph("g1");
    auto g2 = graph("g2");
    run(s.store_workflow("g1", g1));
    run(s.store_workflow("g2", g2));
    // Edited in place after storing: the store sees the change without another call.
    for (const char* id : {"a", "b", "c"}) g1->add_node(std::make_shared<PlainNode>(id));
    g2->add_node(std::make_shared<PlainNode>("x"));
    g1->add_connection({.source_node_id = "a", .target_node_id = "b"});
    g1->add_connection({.source_node_id = "b", .target_node_id = "c"});
    // Equality of pointers: the store returns the stored graph itself, so the nodes added through
    // g1 are visible.
    EXPECT_EQ(run(s.get_workflow("g1")), g1);
    EXPECT_EQ(run(s.get_workflow("g1"))->nodes.size(), 3u);
    // The totals run over both graphs, 3 + 1 nodes and 2 + 0 connections.
    EXPECT_EQ(stats_of(s),
              (Stats{{"total_workflows", 2}, {"total_nodes", 4}, {"total_connections", 2}}));
}

TEST(InMemoryWorkflowStorage, ListingOrderAndDeletion) {
    InMemoryWorkflowStorage s;
    auto a = graph("a");
    for (const char* id : {"a", "b", "c"}) run(s.store_workflow(id, graph(id)));
    // Puts another graph under an id already present: the pointer changes, the place in the
    // listing does not.
    run(s.store_workflow("a", a));
    EXPECT_EQ(run(s.list_workflows()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(run(s.get_workflow("a")), a);
    EXPECT_TRUE(run(s.delete_workflow("a")));
    EXPECT_FALSE(run(s.delete_workflow("a")));
    EXPECT_EQ(run(s.get_workflow("a")), nullptr);
    EXPECT_EQ(run(s.get_workflow("A")), nullptr);  // keys are case-sensitive
    // The id was deleted before, so it goes to the end instead of back to its old place.
    run(s.store_workflow("a", a));
    EXPECT_EQ(run(s.list_workflows()), (std::vector<std::string>{"b", "c", "a"}));
    run(s.clear_all());
    EXPECT_TRUE(run(s.list_workflows()).empty());
}

}  // namespace
}  // namespace ombrel::storage
