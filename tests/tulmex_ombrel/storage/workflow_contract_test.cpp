// The workflow store's contract, run against every back end of store_backends(): listing,
// statistics, and (for back ends that keep data) workflows, runs and outputs after a reopen.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "contract_nodes.hpp"
#include "run_task.hpp"
#include "store_backends.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/storage/workflow_document.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::storage {
namespace {

using nodes::NodeStatus;
using testing::contract_node;
using testing::run;
using testing::StoreBackend;
using workflow::ExecutionEngine;
using workflow::WorkflowGraph;
using workflow::WorkflowStatus;

// Makes an empty graph that uses its id as its name as well.
std::shared_ptr<WorkflowGraph> graph(const std::string& id) {
    return std::make_shared<WorkflowGraph>(id, workflow::WorkflowMetadata{.name = id});
}

using Stats = std::vector<std::pair<std::string, std::int64_t>>;
// The vector of pairs makes the comparisons cover the order of the statistics as well as their
// numbers.
Stats stats_of(WorkflowStorage& s) {
    const StorageStats stats = run(s.get_storage_stats());
    return {stats.begin(), stats.end()};
}

class WorkflowStoreContract : public ::testing::TestWithParam<StoreBackend> {
  protected:
    WorkflowStorage& store() { return fixture->workflow_store(); }
    // Each call builds an engine over the store the fixture holds at that moment, so a test must
    // call it again after reopen() to work on the reopened data.
    ExecutionEngine engine() { return ExecutionEngine(fixture->shared_workflow_store()); }
    std::unique_ptr<testing::StoreFixture> fixture = GetParam().make();
};

TEST_P(WorkflowStoreContract, StatisticsCountTheGraphsAsTheyAreNow) {
    auto& s = store();
    EXPECT_EQ(stats_of(s),
              (Stats{{"total_workflows", 0}, {"total_nodes", 0}, {"total_connections", 0}}));
    auto g1 = graph("g1");
    auto g2 = graph("g2");
    run(s.store_workflow("g1", g1));
    run(s.store_workflow("g2", g2));
    // Edited in place after storing: the store sees the change without another call.
    for (const char* id : {"a", "b", "c"})
        g1->add_node(contract_node(id, {.takes_input = std::string(id) != "a"}));
    // A second graph with a node shows that the totals add up over all workflows.
    g2->add_node(contract_node("x"));
    g1->add_connection({.source_node_id = "a", .target_node_id = "b"});
    g1->add_connection({.source_node_id = "b", .target_node_id = "c"});
    // Compares pointers: the store hands back the very graph that was stored, which is why edits
    // made through g1 show up in it.
    EXPECT_EQ(run(s.get_workflow("g1")), g1);
    EXPECT_EQ(run(s.get_workflow("g1"))->nodes.size(), 3u);
    // Nodes are 3 + 1 = 4; connections are 2 from g1 and none from g2.
    EXPECT_EQ(stats_of(s),
              (Stats{{"total_workflows", 2}, {"total_nodes", 4}, {"total_connections", 2}}));
}

TEST_P(WorkflowStoreContract, ListingOrderAndDeletion) {
    auto& s = store();
    // A second graph for an id that the loop below also stores, so storing it replaces an entry.
    // The pointer comparison then tells which of the two graphs the store kept.
    auto a = graph("a");
    for (const char* id : {"a", "b", "c"}) run(s.store_workflow(id, graph(id)));
    // Replacing keeps the place in the listing: "a" is still first afterwards.
    run(s.store_workflow("a", a));
    EXPECT_EQ(run(s.list_workflows()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(run(s.get_workflow("a")), a);
    EXPECT_TRUE(run(s.delete_workflow("a")));
    EXPECT_FALSE(run(s.delete_workflow("a")));
    EXPECT_EQ(run(s.get_workflow("a")), nullptr);
    EXPECT_EQ(run(s.get_workflow("A")), nullptr);  // keys are case-sensitive
    // save_workflow() updates only what is still there and returns false otherwise, whereas
    // store_workflow() on the next line adds the id anew, at the end of the listing.
    EXPECT_FALSE(run(s.save_workflow("a", a)));    // a deleted workflow is not saved back
    run(s.store_workflow("a", a));
    EXPECT_EQ(run(s.list_workflows()), (std::vector<std::string>{"b", "c", "a"}));
    run(s.clear_all());
    EXPECT_TRUE(run(s.list_workflows()).empty());
}

// A workflow built and run comes back whole: metadata, nodes with their configurations
// (SQL-looking text included), edges, statuses, timings and outputs; a run after the reopen
// takes every output from the cache.
TEST_P(WorkflowStoreContract, AWorkflowAndItsOutputsOutliveAReopen) {
    const std::string id = "w'); DROP TABLE workflows; --";
    const std::string label = "' OR '1'='1";
    {
        // This engine lives only in the inner block, so it is gone before the fixture is reopened;
        // the run after that needs a new one.
        auto e = engine();
        run(e.create_workflow(id,
                              {.name = "Robert'); --", .description = "%_\\", .tags = {"a", "b"}}));
        // The label becomes the name of the data set that the node puts out, so the same odd text
        // is checked in the configuration and in the stored output.
        run(e.add_node(id, contract_node("src", {.label = label})));
        run(e.add_node(id, contract_node("pass", {.takes_input = true})));
        run(e.add_connection(id, {.source_node_id = "src", .target_node_id = "pass"}));
        run(e.execute_workflow(id, false));
    }
    // Holding the pointer keeps the old graph alive across the reopen, so its time stamps and
    // edges can be compared with the loaded ones.
    const auto before = run(store().get_workflow(id));
    // Taken as text now, so that nothing done to the graph later can change what the reopened one
    // is compared with.
    const std::string summary_before = boost::json::serialize(before->get_execution_summary());
    // The count of node executions so far; if it is unchanged after the last run, no node did its
    // work again.
    const int runs = testing::contract_node_runs();
    if (!fixture->reopen()) GTEST_SKIP() << "keeps nothing beyond its objects";

    EXPECT_EQ(run(store().list_workflows()), (std::vector<std::string>{id}));
    const auto back = run(store().get_workflow(id));
    // Ends the test on a null pointer, which the lines below would dereference.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->metadata.name, "Robert'); --");
    EXPECT_EQ(back->metadata.description, "%_\\");
    EXPECT_EQ(back->metadata.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(back->metadata.created_at, before->metadata.created_at);
    // Loading must not count as an edit, so the time of the last update has to be the old one.
    EXPECT_EQ(back->metadata.updated_at, before->metadata.updated_at);
    EXPECT_EQ(back->nodes.keys(), (std::vector<std::string>{"src", "pass"}));
    EXPECT_EQ(back->connections, before->connections);
    EXPECT_EQ(boost::json::serialize(back->get_execution_summary()), summary_before);
    const auto& pass = *back->nodes.find("pass");
    EXPECT_EQ(pass->config.get_string("name"), "pass");
    EXPECT_EQ((*back->nodes.find("src"))->config.get_string("label"), label);
    // An edge is kept twice, in the graph's connections and in the inputs of its target node; both
    // have to be restored.
    EXPECT_EQ(pass->inputs.find("dataset")->front().source_node_id, "src");
    EXPECT_EQ(pass->workflow_id, id);
    const auto* output = pass->outputs->find("output");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->data.as_dataset()->name(), label);
    // Reads one matrix element, so the check covers the numbers and not just the name of the data
    // set.
    EXPECT_EQ(output->data.as_dataset()->data()(1, 1), 0.5);

    auto e = engine();
    run(e.execute_workflow(id, true));
    // With true as the second argument the run takes the restored outputs, so the counter stays
    // where it was before the reopen.
    EXPECT_EQ(testing::contract_node_runs(), runs);
    // back was fetched before this run. That it shows the new status means the engine worked on
    // the same graph object that the store had handed out.
    EXPECT_EQ(back->status, WorkflowStatus::COMPLETED);
    for (const auto& [node_id, node] : back->nodes) EXPECT_EQ(node->status, NodeStatus::CACHED);
}

// Text that looks like SQL, or that SQL and JSON texts treat specially, is data wherever a
// client puts it: workflow ids, names, descriptions, tags, node ids and configurations (and the
// outputs made from them) come back as they were, also after a reopen.
TEST_P(WorkflowStoreContract, SqlLookingAndOddTextIsStoredVerbatim) {
    // Each text serves as name, description, tag, node id and label of one workflow, and as the
    // start of its id, so every entry passes through all these places.
    const std::vector<std::string> texts = {
        "'; DROP TABLE workflows; --",
        "\"; DELETE FROM node_outputs WHERE '1'='1'; --",
        "') ON CONFLICT DO NOTHING; SELECT pg_sleep(10); --",
        "back\\slash \\u0000 %_ $1 ? :name",
        "\xE2\x80\xAE right-to-left \xE2\x80\xA8 line separator \xE2\x80\xA9 paragraph",
        "e\xCC\x81 combining \xEF\xBB\xBF byte-order mark "
        "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x94\xAC",
        "\xEF\xBF\xBF noncharacter \xF4\x8F\xBF\xBF last code point \xE2\x80\x8B zero width",
        "tab\tnewline\nreturn\r\x01\x1F",
    };
    // Appends the index, so a workflow id is never equal to the bare text in the other fields and
    // a mix-up of the two would show.
    auto id_of = [](std::size_t i, const std::string& t) { return t + " #" + std::to_string(i); };
    {
        auto e = engine();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string& t = texts[i];
            run(e.create_workflow(id_of(i, t), {.name = t, .description = t, .tags = {t, "tag"}}));
            run(e.add_node(id_of(i, t), contract_node(t, {.label = t})));
            // Running the node creates an output named after its label, which takes the text into
            // the stored outputs too.
            run(e.execute_workflow(id_of(i, t), false));
        }
    }
    // Used before and after the reopen. A failing ASSERT inside it leaves only the lambda, not the
    // test, so the second pass still runs.
    auto expect_verbatim = [&] {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < texts.size(); ++i) ids.push_back(id_of(i, texts[i]));
        // The ids must come back in the order of creation, which is also the order of texts.
        EXPECT_EQ(run(store().list_workflows()), ids);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string& t = texts[i];
            const auto back = run(store().get_workflow(ids[i]));
            ASSERT_TRUE(back) << t;
            EXPECT_EQ(back->workflow_id, ids[i]);
            EXPECT_EQ(back->metadata.name, t);
            EXPECT_EQ(back->metadata.description, t);
            EXPECT_EQ(back->metadata.tags, (std::vector<std::string>{t, "tag"}));
            EXPECT_EQ(back->nodes.keys(), (std::vector<std::string>{t}));
            const auto& node = *back->nodes.find(t);
            EXPECT_EQ(node->config.get_string("label"), t);
            const auto* output = node->outputs->find("output");
            ASSERT_NE(output, nullptr) << t;
            EXPECT_EQ(output->data.as_dataset()->name(), t);
        }
    };
    expect_verbatim();
    // There is no skip here: the first pass has already tested the back ends that keep nothing,
    // and the others are checked a second time.
    if (fixture->reopen()) expect_verbatim();
}

// A stop in the middle of a run: the workflow comes back failed, the nodes that had finished
// as they were, the others failed with the reason; outputs without a stored form are gone,
// so their node is pending again.
TEST_P(WorkflowStoreContract, ARunCutShortByAStopComesBackFailed) {
    auto g = graph("w");
    g->add_node(contract_node("done"));
    g->add_node(contract_node("object", {.as_object = true}));
    g->add_node(contract_node("running", {.takes_input = true}));
    g->add_node(contract_node("waiting", {.takes_input = true}));
    g->add_connection({.source_node_id = "done", .target_node_id = "running"});
    g->add_connection({.source_node_id = "running", .target_node_id = "waiting"});
    // Only these two nodes really run. The states of a run in progress are then set by hand: the
    // graph and "running" are marked RUNNING, while "waiting" keeps the status it was created
    // with.
    run(g->execute_node("done"));
    run(g->execute_node("object"));
    g->status = WorkflowStatus::RUNNING;
    (*g->nodes.find("running"))->status = NodeStatus::RUNNING;
    // Stored last, so that what the back end writes already has the half-finished state.
    run(store().store_workflow("w", g));
    if (!fixture->reopen()) GTEST_SKIP() << "keeps nothing beyond its objects";

    const auto back = run(store().get_workflow("w"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, WorkflowStatus::FAILED);
    EXPECT_EQ(back->error_message, std::string(STOPPED_RUN_MESSAGE));
    // The four rows cover the cases on loading: finished with storable outputs, finished with
    // outputs that cannot be stored, cut off while running, and not yet started. The last one
    // fails with the same message as the third, while "object" gets no error because it merely has
    // to run again.
    const struct {
        const char* node;
        NodeStatus status;
        std::optional<std::string> message;
        bool has_outputs;
    } expected[] = {
        {"done", NodeStatus::COMPLETED, std::nullopt, true},
        {"object", NodeStatus::PENDING, std::nullopt, false},
        {"running", NodeStatus::FAILED, std::string(STOPPED_NODE_MESSAGE), false},
        {"waiting", NodeStatus::FAILED, std::string(STOPPED_NODE_MESSAGE), false},
    };
    for (const auto& e : expected) {
        const auto& node = *back->nodes.find(e.node);
        EXPECT_EQ(node->status, e.status) << e.node;
        EXPECT_EQ(node->error_message, e.message) << e.node;
        // A node without outputs is expected to have an empty map, not a null pointer, since
        // outputs is dereferenced for all four.
        EXPECT_EQ(!node->outputs->empty(), e.has_outputs) << e.node;
    }
    // The workflow runs again from there.
    auto e = engine();
    // The graph was loaded as FAILED, so this shows that neither that status nor the failed nodes
    // block a new run.
    run(e.execute_workflow("w", false));
    EXPECT_EQ(back->status, WorkflowStatus::COMPLETED);
}

// The suffix of each test name is the name of its back end; GoogleTest needs these to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, WorkflowStoreContract,
                         ::testing::ValuesIn(testing::store_backends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ombrel::storage
