/*
 * Checks the graph model without running a node: edits to nodes and connections, the execution
 * order derived from them, reachability, and the JSON form of its records. An edge is held twice,
 * in the graph's connection list and in the target node's inputs, and the two must stay in step
 * through additions and removals. Accepted edits drop the cached order and move updated_at. A
 * refused addition throws ValueError and a removal that finds nothing returns false, both leaving
 * the graph as it was. Both end nodes must be in the graph before an edge can be added, so the
 * tests add nodes first.
 */
#include "tulmex_ombrel/workflow/graph.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "test_nodes.hpp"

namespace ombrel::workflow {
namespace {

using testing::edge;
using testing::list_node;
using testing::pass_node;
using testing::source_node;
using Ids = std::vector<std::string>;

// Returns the text of a ValueError thrown by f, or a fixed marker if nothing was thrown, so an
// unexpected success shows up as a text mismatch. Exceptions of other types pass through and fail
// the test.
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const ValueError& e) {
        return e.what();
    }
    return "(no error)";
}

class GraphTest : public ::testing::Test {
  protected:
    // Pass-through nodes with the given ids.
    void add_pass_nodes(const Ids& ids) {
        // The order given matters: nodes that are ready together keep it in the execution order.
        for (const auto& id : ids) graph.add_node(pass_node(id));
    }
    // Lists just the keys that have a connection, in the order in which they first got one.
    std::vector<std::string> input_keys(const std::string& id) {
        return graph.nodes.at(id)->inputs.keys();
    }

    WorkflowGraph graph{"wf", WorkflowMetadata{.name = "test"}};
};

TEST_F(GraphTest, AddNodeTakesTheWorkflowIdAndRefusesADuplicateId) {
    auto a = pass_node("a");
    graph.add_node(a);
    EXPECT_EQ(a->workflow_id, "wf");
    // A copy of the stamp, to show that the refused addition does not move it.
    const auto updated = graph.metadata.updated_at;
    EXPECT_EQ(error_of([&] { graph.add_node(pass_node("a")); }), "Node with ID 'a' already exists");
    EXPECT_EQ(graph.nodes.size(), 1u);
    // Compares pointers: the first node is still the one held, not the newcomer with the same id.
    EXPECT_EQ(graph.nodes.at("a"), a);
    EXPECT_EQ(graph.metadata.updated_at, updated);
}

TEST_F(GraphTest, EdgeIsHeldInBothPlaces) {
    add_pass_nodes({"a", "b"});
    const auto result = graph.add_connection(edge("a", "b"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->is_valid);
    EXPECT_EQ(graph.connections, std::vector<NodeConnection>{edge("a", "b")});
    // The target's half of the edge, filed under the input key, says which node to take the value
    // from and which of its outputs.
    const auto& recorded = graph.nodes.at("b")->inputs.at("dataset");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].source_node_id, "a");
    EXPECT_EQ(recorded[0].output_key, "output");
}

TEST_F(GraphTest, AddConnectionRefusals) {
    add_pass_nodes({"a", "b"});
    graph.add_connection(edge("a", "b"));
    // An unknown node is reported by itself, while validation gathers its issues: the last case
    // has two wrong keys and gets both in one message, joined by "; ".
    const struct {
        NodeConnection connection;
        const char* message;
    } cases[] = {
        {edge("x", "b"), "Source node 'x' not found"},
        {edge("a", "y"), "Target node 'y' not found"},
        // Found before validation, which would report DUPLICATE_CONNECTION instead.
        {edge("a", "b"), "Connection already exists"},
        {NodeConnection{.source_node_id = "b",
                        .target_node_id = "a",
                        .source_output_key = "nope",
                        .target_input_key = "nada"},
         "Connection validation failed: Source node does not have output key 'nope'; "
         "Target node does not require input key 'nada'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { graph.add_connection(c.connection); }), c.message);
        // A refusal must leave no trace in either place: the list keeps its one edge, and no empty
        // entry for nada appears among a's inputs.
        EXPECT_EQ(graph.connections.size(), 1u);
        EXPECT_FALSE(graph.nodes.at("a")->inputs.contains("nada"));
    }
}

TEST_F(GraphTest, ConversionEdgeStaysWithItsInfoIssue) {
    graph.add_node(testing::typed_node("i", {}, {{"output", nodes::int_type()}}));
    graph.add_node(testing::typed_node("f", {{"dataset", nodes::float_type()}}, {}));
    const auto result = graph.add_connection(edge("i", "f"));
    ASSERT_TRUE(result);
    // An issue does not by itself mean refusal. Feeding an int into a float is noted as a
    // conversion, and the edge is still recorded.
    ASSERT_EQ(result->issues.size(), 1u);
    EXPECT_EQ(result->issues[0].code, "TYPE_CONVERSION");
    EXPECT_EQ(graph.connections.size(), 1u);
}

TEST_F(GraphTest, ExecutionOrderExamples) {
    add_pass_nodes({"A", "B"});
    // C takes two sources and gives one string.
    graph.add_node(testing::typed_node("C", {{"items", nodes::list_of(nodes::str_type())}},
                                       {{"output", nodes::str_type()}}));
    add_pass_nodes({"D"});
    graph.add_connection(edge("A", "C", "items"));
    graph.add_connection(edge("B", "C", "items"));
    graph.add_connection(edge("C", "D"));
    // A and B have no sources and come in the order they were added; C waits for both of them, and
    // D for C.
    EXPECT_EQ(graph.get_execution_order(), (Ids{"A", "B", "C", "D"}));

    WorkflowGraph other("wf2", WorkflowMetadata{.name = "other"});
    // C is added first and still comes last, because edges outrank the order of adding, which
    // settles just the nodes that are ready together.
    other.add_node(list_node("C"));
    other.add_node(pass_node("A"));
    other.add_node(pass_node("B"));
    other.add_connection(edge("A", "C", "items"));
    other.add_connection(edge("B", "C", "items"));
    EXPECT_EQ(other.get_execution_order(), (Ids{"A", "B", "C"}));
}

TEST_F(GraphTest, OrderIsCachedUntilAnEditThatChangesSomething) {
    add_pass_nodes({"A", "B"});
    graph.add_connection(edge("A", "B"));
    EXPECT_EQ(graph.get_execution_order(), (Ids{"A", "B"}));
    // Asking for the order fills this optional. It has to be set here for the checks below to show
    // that refused edits keep it.
    ASSERT_TRUE(graph.execution_order);

    // Refused or empty-handed edits leave the cache alone.
    EXPECT_THROW(graph.add_connection(edge("A", "B")), ValueError);
    EXPECT_FALSE(graph.remove_connection("B", "A"));
    EXPECT_FALSE(graph.remove_node("zz"));
    EXPECT_TRUE(graph.execution_order);

    // A new node without edges joins the first queue last: after A, before B.
    graph.add_node(pass_node("C"));
    // The edit drops the cached order at once, and the next request builds it again.
    EXPECT_FALSE(graph.execution_order);
    EXPECT_EQ(graph.get_execution_order(), (Ids{"A", "C", "B"}));
}

TEST_F(GraphTest, EditsMoveUpdatedAt) {
    add_pass_nodes({"a", "b"});
    auto stamp = graph.metadata.updated_at;
    // The sequence matters: the edge has to exist before it can be removed, and so does c.
    const std::function<void()> edits[] = {
        [&] { graph.add_node(pass_node("c")); },
        [&] { graph.add_connection(edge("a", "b")); },
        [&] { graph.remove_connection("a", "b"); },
        [&] { graph.remove_node("c"); },
    };
    for (const auto& edit : edits) {
        // Gives the clock time to move on, since each stamp must be strictly later than the last.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        edit();
        EXPECT_GT(graph.metadata.updated_at, stamp);
        stamp = graph.metadata.updated_at;
    }
}

TEST_F(GraphTest, CycleIsAcceptedThenRefusedByTheOrderUntilAnEdgeGoes) {
    add_pass_nodes({"A", "B"});
    graph.add_connection(edge("A", "B"));
    // Adding does not look for loops. The edge that closes one is accepted, and validate_dag and
    // the order report it afterwards.
    EXPECT_TRUE(graph.add_connection(edge("B", "A")));
    EXPECT_FALSE(graph.validate_dag());
    // Asked twice, because a failed attempt must not leave a partial order in the cache for the
    // second to return.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(error_of([&] { graph.get_execution_order(); }),
                  "Workflow contains cycles and cannot be executed");
    // Reachability still ends, and includes the node itself on a cycle.
    EXPECT_EQ(graph.get_dependencies("A"), (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(graph.get_dependents("B"), (std::set<std::string>{"A", "B"}));

    EXPECT_TRUE(graph.remove_connection("A", "B"));
    EXPECT_TRUE(graph.validate_dag());
    // With B to A as the one edge left, B comes first although A was added before it.
    EXPECT_EQ(graph.get_execution_order(), (Ids{"B", "A"}));
}

TEST_F(GraphTest, DependenciesAndDependents) {
    add_pass_nodes({"a", "b", "c", "d"});
    graph.add_connection(edge("a", "b"));
    graph.add_connection(edge("b", "c"));
    // Reachability is transitive: c depends on b directly and on a through b.
    EXPECT_EQ(graph.get_dependencies("c"), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(graph.get_dependents("a"), (std::set<std::string>{"b", "c"}));
    EXPECT_TRUE(graph.get_dependencies("d").empty());
    // An id that is not in the graph gives an empty set and no error.
    EXPECT_TRUE(graph.get_dependents("missing").empty());
}

TEST_F(GraphTest, RemoveNodeDropsItsEdgesAndTheInputsItFed) {
    add_pass_nodes({"a", "c", "d"});
    graph.add_node(list_node("b"));
    graph.add_connection(edge("a", "b", "items"));
    graph.add_connection(edge("c", "b", "items"));
    graph.add_connection(edge("a", "d"));
    graph.add_connection(edge("d", "c"));

    // At this point a and c feed b, a feeds d, and d feeds c. Removing a takes its two edges, and
    // the other two keep their order.
    EXPECT_TRUE(graph.remove_node("a"));
    EXPECT_FALSE(graph.nodes.contains("a"));
    EXPECT_EQ(graph.connections,
              (std::vector<NodeConnection>{edge("c", "b", "items"), edge("d", "c")}));
    // The key stays, as c still feeds it; the list behind it shrinks from two entries to one.
    const auto& items = graph.nodes.at("b")->inputs.at("items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].source_node_id, "c");
    // d lost its only input, and with it the key.
    EXPECT_TRUE(input_keys("d").empty());
}

TEST_F(GraphTest, AKeyThatLosesItsLastInputGoesToTheEndWhenItReturns) {
    graph.add_node(testing::typed_node("s", {}, {{"output", nodes::str_type()}}));
    graph.add_node(testing::typed_node(
        "t", {{"first", nodes::str_type()}, {"second", nodes::str_type()}}, {}));
    graph.add_connection(edge("s", "t", "first"));
    graph.add_connection(edge("s", "t", "second"));
    EXPECT_EQ(input_keys("t"), (Ids{"first", "second"}));
    // This was the key's one edge, so the key goes too. Connecting it again creates it anew behind
    // second, so the order follows the connecting and not the node's own declaration of first and
    // second.
    graph.remove_connection("s", "t", "output", "first");
    graph.add_connection(edge("s", "t", "first"));
    EXPECT_EQ(input_keys("t"), (Ids{"second", "first"}));
}

TEST_F(GraphTest, RemoveConnectionMatchesAllFourFields) {
    graph.add_node(source_node("s"));
    graph.add_node(testing::typed_node(
        "t", {{"dataset", nodes::str_type()}, {"other", nodes::str_type()}}, {}));
    graph.add_connection(edge("s", "t", "other"));
    EXPECT_FALSE(graph.remove_connection("s", "t"));  // default keys: output -> dataset
    EXPECT_EQ(graph.connections.size(), 1u);
    graph.add_connection(edge("s", "t"));
    EXPECT_TRUE(graph.remove_connection("s", "t"));
    // Two edges joined the same pair of nodes, and the one with the default keys alone was
    // removed.
    EXPECT_EQ(graph.connections, std::vector<NodeConnection>{edge("s", "t", "other")});
    EXPECT_EQ(input_keys("t"), Ids{"other"});
}

TEST_F(GraphTest, PreviewReportsWithoutChanging) {
    add_pass_nodes({"a", "b"});
    graph.add_connection(edge("a", "b"));
    // The preview reports a duplicate as an issue in its result, where add_connection throws for
    // the same edge.
    const auto preview = graph.validate_connection_preview(edge("a", "b"));
    EXPECT_FALSE(preview.is_valid);
    ASSERT_EQ(preview.issues.size(), 1u);
    EXPECT_EQ(preview.issues[0].code, "DUPLICATE_CONNECTION");
    EXPECT_EQ(graph.connections.size(), 1u);
    // The preview can still throw: an unknown node is an error and not an issue in the result.
    EXPECT_EQ(error_of([&] { graph.validate_connection_preview(edge("a", "zz")); }),
              "Target node 'zz' not found");
}

TEST_F(GraphTest, CompatibleConnectionsFromANode) {
    add_pass_nodes({"a", "b", "c"});
    graph.add_connection(edge("a", "b"));
    const auto records = graph.get_compatible_connections("a");
    ASSERT_EQ(records.size(), 1u);  // b's single input is taken
    // The input of a is free as well, but a node is not offered as its own target, which leaves c.
    EXPECT_EQ(records[0].at("target_node_id").as_string(), "c");
    EXPECT_EQ(error_of([&] { graph.get_compatible_connections("zz"); }),
              "Source node 'zz' not found");
}

TEST(WorkflowMetadataRecord, DefaultsAndJsonForm) {
    const auto m = WorkflowMetadata::from_json(boost::json::object{{"name", "w"}});
    EXPECT_EQ(m.name, "w");
    EXPECT_FALSE(m.description);
    EXPECT_TRUE(m.tags.empty());
    // Neither stamp was in the JSON, so both are filled in, with creation no later than the
    // update.
    EXPECT_LE(m.created_at, m.updated_at);
    const auto json = m.to_json();
    // A description that is not set is written as null and not left out.
    EXPECT_TRUE(json.at("description").is_null());
    EXPECT_EQ(json.at("created_at"), boost::json::value(iso_text(m.created_at)));
    // Plain text in place of a list of tags is refused, not wrapped into a list of one.
    EXPECT_THROW(WorkflowMetadata::from_json(boost::json::object{{"name", "w"}, {"tags", "x"}}),
                 ValueError);
}

TEST(NodeConnectionRecord, KeysDefaultToOutputAndDataset) {
    const auto c = NodeConnection::from_json(
        boost::json::object{{"source_node_id", "a"}, {"target_node_id", "b"}});
    EXPECT_EQ(c, edge("a", "b"));
    // The default keys are written out in full, so the record does not depend on its reader's
    // defaults. Objects compare by content, whatever the order of their members.
    EXPECT_EQ(boost::json::value(c.to_json()),
              boost::json::parse(R"({"source_node_id":"a","target_node_id":"b",)"
                                 R"("source_output_key":"output","target_input_key":"dataset"})"));
}

}  // namespace
}  // namespace ombrel::workflow
