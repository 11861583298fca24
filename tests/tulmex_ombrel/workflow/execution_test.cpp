// The runs of graph.hpp (execution.cpp).
#include "tulmex_ombrel/workflow/graph.hpp"

#include <gtest/gtest.h>

#include "run_fixture.hpp"

namespace ombrel::workflow {
namespace {

using testing::edge;
using testing::list_node;
using testing::pass_node;
using testing::run_all;
using testing::source_node;
using testing::TestNode;
using Lines = std::vector<std::string>;
namespace asio = boost::asio;
using namespace std::chrono_literals;

class RunTest : public testing::RunFixture {};

// Runs each TEST_P once per mode, so both ways of running must give the same events in the same
// order for these graphs.
class BothModes : public RunTest, public ::testing::WithParamInterface<bool> {
  protected:
    bool parallel() const { return GetParam(); }
};

// The generator names the cases after their mode, so a failure reads as concurrent or sequential
// and not as a bare index.
INSTANTIATE_TEST_SUITE_P(Modes, BothModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "concurrent" : "sequential"; });

TEST_P(BothModes, ChainPublishesEachNodeInTurn) {
    // The chain is A to B to C. Each node waits for the one before it, so even the concurrent mode
    // has a single possible order of events.
    chain();
    EXPECT_EQ(run(parallel()), "");
    EXPECT_EQ(events(), (Lines{"workflow_started", "node_status_changed A running",
                               "node_status_changed A completed", "node_status_changed B running",
                               "node_status_changed B completed", "node_status_changed C running",
                               "node_status_changed C completed", "workflow_completed"}));
    EXPECT_EQ(summary.at("status").as_string(), "completed");
    EXPECT_EQ(summary.at("node_count").as_int64(), 3);
    EXPECT_EQ(summary.at("connection_count").as_int64(), 2);
    EXPECT_TRUE(summary.at("error_message").is_null());
    // A very short run may measure as 0.0, so zero is allowed.
    EXPECT_GE(summary.at("total_execution_time").as_double(), 0.0);
    EXPECT_EQ(summary.at("nodes").as_object().at("C").at("status").as_string(), "completed");
    const auto& c = static_cast<TestNode&>(*graph->nodes.at("C"));
    // C receives the text that A produced, handed on unchanged by B.
    EXPECT_EQ(c.received.at("dataset"), nodes::Value("A"));
}

TEST_P(BothModes, SecondRunHitsEveryCache) {
    chain();
    ASSERT_EQ(run(parallel()), "");
    // Empties the queue, so the next read holds the second run's events alone.
    events();
    ASSERT_EQ(run(parallel()), "");
    // A cached node is still announced as running first and then ends as cached where it would
    // otherwise be completed.
    EXPECT_EQ(events(), (Lines{"workflow_started", "node_status_changed A running",
                               "node_status_changed A cached", "node_status_changed B running",
                               "node_status_changed B cached", "node_status_changed C running",
                               "node_status_changed C cached", "workflow_completed"}));
    // calls counts real executions, so 1 after two runs shows that the second took the outputs of
    // the first.
    for (const char* id : {"A", "B", "C"})
        EXPECT_EQ(static_cast<TestNode&>(*graph->nodes.at(id)).calls, 1) << id;
}

TEST_P(BothModes, FailureInANodeEndsTheRun) {
    // The options go to the middle node: A completes before the failure and C is not reached.
    chain({.fail_with = "B broke"});
    EXPECT_EQ(run(parallel()), "B broke");
    // The node's failure is published ahead of the workflow's, and C sends nothing.
    EXPECT_EQ(events(), (Lines{"workflow_started", "node_status_changed A running",
                               "node_status_changed A completed", "node_status_changed B running",
                               "node_status_changed B failed", "workflow_failed"}));
    EXPECT_EQ(graph->status, WorkflowStatus::FAILED);
    EXPECT_EQ(graph->error_message, "B broke");
    // A failed run is closed with an end time just as a successful one is.
    EXPECT_TRUE(graph->end_time);
    EXPECT_EQ(status_of("A"), "completed");
    EXPECT_EQ(status_of("B"), "failed");
    EXPECT_EQ(status_of("C"), "pending");
}

TEST_P(BothModes, NodeRefusedByItsInputCheckSendsNothing) {
    add(source_node("A"));
    // B requires two inputs and gets one, so it is refused before it is set to running. It stays
    // pending without an event and the workflow alone reports the failure, unlike an error thrown
    // while a node executes.
    add(testing::typed_node("B", {{"dataset", nodes::str_type()}, {"other", nodes::str_type()}},
                            {{"output", nodes::str_type()}}));
    add(pass_node("C"));
    connect("A", "B");
    connect("B", "C");
    EXPECT_EQ(run(parallel()), "Missing required input: other");
    EXPECT_EQ(events(), (Lines{"workflow_started", "node_status_changed A running",
                               "node_status_changed A completed", "workflow_failed"}));
    EXPECT_EQ(status_of("B"), "pending");
}

TEST_P(BothModes, CycleFailsAtOnce) {
    add(pass_node("A"));
    add(pass_node("B"));
    connect("A", "B");
    connect("B", "A");
    // The edge that closes the loop was accepted; the loop is found once the run has begun, after
    // workflow_started and before a node is set to running.
    EXPECT_EQ(run(parallel()), "Workflow contains cycles and cannot be executed");
    EXPECT_EQ(events(), (Lines{"workflow_started", "workflow_failed"}));
}

TEST_P(BothModes, EmptyWorkflowSucceeds) {
    EXPECT_EQ(run(parallel()), "");
    // Having no nodes is no error: the start is followed straight by the completion.
    EXPECT_EQ(events(), (Lines{"workflow_started", "workflow_completed"}));
    EXPECT_EQ(summary.at("node_count").as_int64(), 0);
}

TEST_P(BothModes, ListInputTakesItsValuesInEdgeOrder) {
    for (const char* id : {"z", "y", "x"}) add(source_node(id));
    auto collect = add(list_node("collect"));
    // Nodes were added as z, y, x and are connected as y, x, z, so neither the order of adding nor
    // the alphabet could produce the expected list.
    for (const char* id : {"y", "x", "z"}) connect(id, "collect", "items");
    ASSERT_EQ(run(parallel()), "");
    EXPECT_EQ(
        collect->received.at("items"),
        nodes::Value(nodes::ValueList{nodes::Value("y"), nodes::Value("x"), nodes::Value("z")}));
}

TEST_F(RunTest, WorkflowEventsCarryTheirData) {
    // The line break shows that the text reaches the event data as it was given.
    chain({.fail_with = "bad\nthing"});
    run(true);
    std::vector<events::EventPtr> all;
    while (auto e = queue->try_receive()) all.push_back(*e);
    // Started, A running, A completed, B running, B failed and workflow failed make six, which
    // puts B's failure at index 4. It is an ASSERT because the lines below index into the vector.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_TRUE(all.front()->data.empty());
    const auto& failed_node = all[4]->data;
    EXPECT_EQ(failed_node.at("error_message").as_string(), "bad\nthing");
    EXPECT_TRUE(failed_node.at("execution_time").is_double());
    EXPECT_EQ(all.back()->event_type, events::EventType::WORKFLOW_FAILED);
    EXPECT_EQ(all.back()->data.at("error_message").as_string(), "bad\nthing");

    // Changes the node inside the graph, so the same graph can run again and this time succeed.
    static_cast<TestNode&>(*graph->nodes.at("B")).options().fail_with.reset();
    ASSERT_EQ(run(true), "");
    all.clear();
    while (auto e = queue->try_receive()) all.push_back(*e);
    // Must stop the test here, as back() on an empty vector is undefined.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back()->event_type, events::EventType::WORKFLOW_COMPLETED);
    // Read before end_time is set, so never more than the summary's total.
    EXPECT_LE(all.back()->data.at("total_execution_time").as_double(),
              summary.at("total_execution_time").as_double());
}

TEST_F(RunTest, OtherBranchGoesOnAfterTheFailure) {
    // Two branches with no edge between them: slow takes 30 ms while bad fails without a delay, so
    // the workflow has failed well before slow ends.
    add(source_node("slow", {.delay = 30ms}));
    add(pass_node("after_slow"));
    add(source_node("bad", {.fail_with = "bad branch"}));
    add(pass_node("after_bad"));
    connect("slow", "after_slow");
    connect("bad", "after_bad");

    EXPECT_EQ(run(true), "bad branch");
    const Lines seen = events();
    // Gives the index of the first match, or seen.size() if the line is absent. That size
    // therefore stands for "not published", as the check on after_bad uses it.
    const auto at = [&](const std::string& line) {
        return std::find(seen.begin(), seen.end(), line) - seen.begin();
    };
    ASSERT_LT(at("workflow_failed"), static_cast<long>(seen.size()));
    // The failure does not cancel the other branch. Its events come later, and the completed
    // status below confirms that it ran to its end.
    EXPECT_GT(at("node_status_changed slow completed"), at("workflow_failed"));
    EXPECT_GT(at("node_status_changed after_slow completed"), at("workflow_failed"));
    // The task that waited for the failed node failed in turn without a word.
    EXPECT_EQ(at("node_status_changed after_bad running"), static_cast<long>(seen.size()));
    EXPECT_EQ(status_of("after_slow"), "completed");
    EXPECT_EQ(status_of("after_bad"), "pending");
    // The branch that succeeds afterwards does not overwrite the failed status.
    EXPECT_EQ(graph->status, WorkflowStatus::FAILED);
}

TEST_F(RunTest, SuccessAfterFailureClearsTheErrorAndTimesDuringTheRun) {
    // The first run leaves an error and an end time behind. The second must clear them when it
    // starts, not when it ends, which is why the summary is also read halfway through.
    auto b = add(source_node("B", {.fail_with = "first time", .delay = 10ms}));
    ASSERT_EQ(run(true), "first time");
    ASSERT_TRUE(graph->end_time);
    b->options().fail_with.reset();

    boost::json::object during;
    // Sleeps 3 ms on the shared io_context and takes the summary while B is still in its 10 ms
    // delay. The graph is held by value to stay alive across the wait; out is a reference, so its
    // target must outlive the coroutine.
    auto peek = [](std::shared_ptr<WorkflowGraph> g,
                   boost::json::object& out) -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, 3ms);
        co_await t.async_wait(asio::use_awaitable);
        out = g->get_execution_summary();
    };
    // Queued ahead of the run, so both make progress on the same context.
    asio::co_spawn(io, peek(graph, during), asio::detached);
    ASSERT_EQ(run(true), "");
    EXPECT_EQ(during.at("status").as_string(), "running");
    EXPECT_TRUE(during.at("error_message").is_null());
    EXPECT_TRUE(during.at("end_time").is_null());
    EXPECT_TRUE(during.at("total_execution_time").is_null());
    EXPECT_TRUE(during.at("start_time").is_string());
    EXPECT_EQ(summary.at("status").as_string(), "completed");
    EXPECT_TRUE(summary.at("error_message").is_null());
}

TEST_F(RunTest, SingleNodeRunsItsMissingSourcesAndPublishesOnlyNodeEvents) {
    chain();
    // Nothing has run yet: C needs B and B needs A, so the sources run first, in order. This is
    // not a workflow run and publishes no workflow events.
    auto outputs = run_all(io, graph->execute_node("C"));
    ASSERT_TRUE(outputs);
    // An output keeps its value in data. A's text passes through B and C unchanged.
    EXPECT_EQ(outputs->at("output").data, nodes::Value("A"));
    EXPECT_EQ(events(),
              (Lines{"node_status_changed A running", "node_status_changed A completed",
                     "node_status_changed B running", "node_status_changed B completed",
                     "node_status_changed C running", "node_status_changed C completed"}));
}

TEST_F(RunTest, SingleNodeTakesACompletedSourceAsItIs) {
    chain();
    ASSERT_EQ(run(false), "");
    auto& a = static_cast<TestNode&>(*graph->nodes.at("A"));
    // The config changes after A has completed. Running B alone still takes A's outputs as they
    // stand, so calls stays at 1.
    a.config.set("name", "renamed");
    run_all(io, graph->execute_node("B"));
    EXPECT_EQ(a.calls, 1);
}

TEST_F(RunTest, SingleNodeFailures) {
    add(source_node("A"));
    add(pass_node("B"));
    add(pass_node("C"));
    add(pass_node("D"));
    add(pass_node("E"));
    // Edges the validator would refuse, recorded without validation.
    graph->add_connection(
        NodeConnection{
            .source_node_id = "A", .target_node_id = "B", .source_output_key = "missing"},
        false);
    graph->add_connection(edge("A", "C"), false);
    // Second edge into C's dataset, which takes a single value. It comes into play in the last
    // check.
    graph->add_connection(edge("B", "C"), false);
    // D and E feed each other, so gathering the inputs of D leads back to D, the node named in the
    // message.
    graph->add_connection(edge("D", "E"), false);
    graph->add_connection(edge("E", "D"), false);
    const struct {
        const char* node;
        const char* message;
    } cases[] = {
        {"zz", "Node 'zz' not found"},
        {"B", "Source node 'A' has no output key 'missing'"},
        {"D", "Cycle detected while gathering inputs for node 'D'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testing::failure_of(io, graph->execute_node(c.node)), c.message) << c.node;

    graph->remove_connection("A", "B", "missing");
    // B now has a source output that exists, which leaves C with its own failure: A and B both
    // feed its one-value dataset.
    graph->add_connection(edge("A", "B"));
    EXPECT_EQ(testing::failure_of(io, graph->execute_node("C")),
              "Input 'dataset' expects a single value but 2 connections exist");
}

}  // namespace
}  // namespace ombrel::workflow
