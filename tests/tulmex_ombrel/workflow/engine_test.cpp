/*
 * Drives the execution engine over in-memory stores and checks what it returns, what it saves and
 * how it fails. Its coroutines are run to their end through run_all or failure_of on one
 * io_context, except where a test spawns two of them to let a run and a delete overlap. Engine,
 * store and test share the same graph object, so a test can edit a graph behind the engine's back
 * and look at the outcome without fetching it again. Two derived stores override saving, one to
 * count the saves and one to make them throw from a chosen save on.
 */
#include "tulmex_ombrel/workflow/engine.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <thread>

#include "test_nodes.hpp"
#include "tulmex_ombrel/storage/workflow_memory.hpp"
#include "tulmex_ombrel/storage/workflow_storage.hpp"

namespace ombrel::workflow {
namespace {

using nodes::NodeStatus;
using testing::failure_of;
using testing::run_all;

class EngineTest : public ::testing::Test {
  protected:
    // Returns the object the store itself holds, so later changes through this pointer reach the
    // engine. The id doubles as the name.
    std::shared_ptr<WorkflowGraph> create(const std::string& id) {
        return run_all(io, engine.create_workflow(id, WorkflowMetadata{.name = id}));
    }

    boost::asio::io_context io;
    // Has to stand before engine, whose initialiser reads it: members are built in the order they
    // are declared.
    std::shared_ptr<storage::InMemoryWorkflowStorage> store =
        std::make_shared<storage::InMemoryWorkflowStorage>();
    ExecutionEngine engine{store};
};

TEST_F(EngineTest, CreateStoresANewGraphOnce) {
    auto first = create("w1");
    EXPECT_EQ(first->workflow_id, "w1");
    EXPECT_EQ(first->status, WorkflowStatus::PENDING);
    // Compares pointers: the store gives back the very graph that creation returned, not an equal
    // copy.
    EXPECT_EQ(run_all(io, store->get_workflow("w1")), first);
    EXPECT_EQ(engine.storage(), store);

    EXPECT_EQ(failure_of(io, engine.create_workflow("w1", WorkflowMetadata{.name = "other"})),
              "Workflow 'w1' already exists");
    EXPECT_EQ(run_all(io, engine.get_workflow("w1")), first);
    EXPECT_EQ(first->metadata.name, "w1");
}

TEST_F(EngineTest, UpdateReplacesWhatIsGivenAndAlwaysMovesUpdatedAt) {
    auto graph = create("w");
    // Set straight on the shared graph, so the checks below can tell a field left alone from one
    // that was reset.
    graph->metadata.description = "keep";
    auto before = graph->metadata.updated_at;
    // The clock must move on between the two stamps, or the strict comparison below could meet
    // equal times.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(run_all(io, engine.update_workflow("w")), graph);
    EXPECT_GT(graph->metadata.updated_at, before);
    EXPECT_EQ(graph->metadata.description, "keep");

    // An empty optional leaves its field as it is and does not clear it: the description still
    // reads "keep" after the rename.
    run_all(io, engine.update_workflow("w", "renamed", std::nullopt));
    EXPECT_EQ(graph->metadata.name, "renamed");
    EXPECT_EQ(graph->metadata.description, "keep");
    run_all(io, engine.update_workflow("w", std::nullopt, "new text"));
    EXPECT_EQ(graph->metadata.description, "new text");

    EXPECT_EQ(failure_of(io, engine.update_workflow("nope", "x")), "Workflow 'nope' not found");
}

TEST_F(EngineTest, GetDeleteAndListPassThroughToTheStore) {
    create("b");
    create("a");
    // Ids come in order of creation, b before a, not sorted.
    EXPECT_EQ(run_all(io, engine.list_workflows()), (std::vector<std::string>{"b", "a"}));
    // An unknown id is no error for get and delete, which give null and false, while update and
    // execute fail with a message.
    EXPECT_FALSE(run_all(io, engine.get_workflow("zz")));
    EXPECT_FALSE(run_all(io, engine.delete_workflow("zz")));
    EXPECT_TRUE(run_all(io, engine.delete_workflow("b")));
    EXPECT_EQ(run_all(io, engine.list_workflows()), (std::vector<std::string>{"a"}));
}

TEST_F(EngineTest, ExecuteWorkflowRunsAndReportsTheSummary) {
    auto graph = create("run");
    graph->add_node(testing::source_node("s"));
    const auto summary = run_all(io, engine.execute_workflow("run", false));
    EXPECT_EQ(summary.at("status").as_string(), "completed");
    EXPECT_EQ(summary.at("node_count").as_int64(), 1);
    EXPECT_EQ(failure_of(io, engine.execute_workflow("missing")), "Workflow 'missing' not found");

    graph->add_node(testing::source_node("bad", {.fail_with = "no good"}));
    // A failing node surfaces as an exception with the node's own text, not as a summary with a
    // failed status.
    EXPECT_EQ(failure_of(io, engine.execute_workflow("run")), "no good");
}

TEST(EngineStore, IsRequired) {
    EXPECT_THROW(ExecutionEngine{nullptr}, ValueError);
}

// A store that counts the saves it is asked for: every edit must hand its workflow back, since
// another back end would not see changes made to a copy it handed out.
class CountingStore : public storage::InMemoryWorkflowStorage {
  public:
    // An awaitable starts when it is awaited, so the count goes up then and not at the call. The
    // arguments are taken by value to live in the coroutine's frame.
    boost::asio::awaitable<bool> save_workflow(std::string id,
                                               std::shared_ptr<WorkflowGraph> graph) override {
        ++saves;
        co_return co_await InMemoryWorkflowStorage::save_workflow(std::move(id), std::move(graph));
    }
    int saves = 0;
};

class EngineEditTest : public ::testing::Test {
  protected:
    // Creation adds nothing to the store's count: the 13 saves expected in EveryEditIsSaved are
    // edits and runs alone, although this ran first.
    void SetUp() override {
        run_all(io, engine.create_workflow("w", WorkflowMetadata{.name = "w"}));
    }
    NodeConnection edge(std::string from, std::string to) {
        return NodeConnection{.source_node_id = std::move(from), .target_node_id = std::move(to)};
    }

    boost::asio::io_context io;
    std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
    ExecutionEngine engine{store};
};

TEST_F(EngineEditTest, EveryEditIsSaved) {
    run_all(io, engine.add_node("w", testing::source_node("a")));
    run_all(io, engine.add_node("w", testing::pass_node("b")));
    EXPECT_TRUE(run_all(io, engine.add_connection("w", edge("a", "b"))));
    // The callback receives the current node and returns its next config. Handing back the same
    // config still counts as an edit and is saved.
    run_all(io, engine.update_node_config(
                    "w", "b", [](const nodes::WorkflowNode& node) { return node.config; }));
    run_all(io, engine.execute_node("w", "b"));
    run_all(io, engine.clear_node_cache("w", "b"));
    run_all(io, engine.execute_workflow("w"));
    EXPECT_TRUE(run_all(io, engine.remove_connection("w", edge("a", "b"))));
    EXPECT_TRUE(run_all(io, engine.remove_node("w", "b")));
    // Seven edits once each; the runs also save as they go: the node run after each of its
    // two nodes, the asked one last (2), the workflow run at its start, after each node and at
    // its end (4).
    EXPECT_EQ(store->saves, 7 + 2 + 4);
}

TEST_F(EngineEditTest, RefusalsChangeAndSaveNothing) {
    run_all(io, engine.add_node("w", testing::source_node("a")));
    // Taken after the one accepted edit, so the final check sees just what the refusals added.
    const int saves = store->saves;
    EXPECT_FALSE(run_all(io, engine.remove_node("w", "zz")));
    EXPECT_FALSE(run_all(io, engine.remove_connection("w", edge("a", "zz"))));
    EXPECT_EQ(failure_of(io, engine.add_node("nope", testing::source_node("x"))),
              "Workflow 'nope' not found");
    EXPECT_EQ(failure_of(io, engine.execute_node("w", "zz")), "Node 'zz' not found in workflow");
    EXPECT_EQ(failure_of(io, engine.add_connection("w", edge("a", "zz"))),
              "Target node 'zz' not found");
    // Held by value, since a reference would compare the config with itself.
    const auto config_before =
        run_all(io, engine.get_workflow("w"))->nodes.find("a")->get()->config;
    EXPECT_EQ(
        failure_of(io, engine.update_node_config("w", "a",
                                                 [](const nodes::WorkflowNode&) -> record::Record {
                                                     throw ValueError("refused");
                                                 })),
        "refused");
    EXPECT_EQ(run_all(io, engine.get_workflow("w"))->nodes.find("a")->get()->config.to_json(),
              config_before.to_json());
    EXPECT_EQ(store->saves, saves);
}

TEST_F(EngineEditTest, ARunFinishingAfterADeleteDoesNotBringTheWorkflowBack) {
    run_all(io, engine.add_node(
                    "w", testing::source_node("slow", {.delay = std::chrono::milliseconds(20)})));
    bool deleted = false;
    // Spawning only queues the two coroutines. Under io.run() the workflow run reaches its node's
    // 20 ms delay, and the delete gets its turn during that wait.
    boost::asio::co_spawn(io, engine.execute_workflow("w"), boost::asio::detached);
    // The lambda is passed uncalled, so co_spawn keeps the closure and its captures alive for as
    // long as the coroutine runs.
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> { deleted = co_await engine.delete_workflow("w"); },
        boost::asio::detached);
    io.run();
    // A context that ran out of work stays stopped and handles nothing more until it is restarted,
    // and the checks below use it again.
    io.restart();
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(run_all(io, engine.get_workflow("w")));
    EXPECT_TRUE(run_all(io, engine.list_workflows()).empty());
}

// A store that cannot be reached from its n-th save on, as a database that went away.
class VanishingStore : public storage::InMemoryWorkflowStorage {
  public:
    boost::asio::awaitable<bool> save_workflow(std::string id,
                                               std::shared_ptr<WorkflowGraph> graph) override {
        // Counts first, then compares: with fail_from at 3 the third save throws, and so does each
        // one after it. The base is not reached, so the stored data stays as it was.
        if (++saves >= fail_from) throw Unavailable("The database is unavailable (gone)");
        co_return co_await InMemoryWorkflowStorage::save_workflow(std::move(id), std::move(graph));
    }
    int saves = 0;
    // High enough to let set-up through until a test lowers it.
    int fail_from = 1'000;
};

// A run whose saves fail ends there, failed, with the reason, whether the save that failed was
// its start, a node's end or its own end: no run reports success its store does not hold.
TEST(EngineRunSaves, ARunWhoseProgressCannotBeSavedEndsFailedSayingWhy) {
    const std::string why =
        "The run's progress could not be saved: The database is unavailable (gone)";
    const struct {
        int failing_save;  // the run's saves: its start, after a, after b, its end
        // Expected statuses after the run. A failed save after a node turns that node to FAILED
        // and the next one does not start; when the end save fails, both stay COMPLETED and the
        // workflow alone is FAILED.
        NodeStatus a, b;
    } cases[] = {
        {1, NodeStatus::PENDING, NodeStatus::PENDING},
        {2, NodeStatus::FAILED, NodeStatus::PENDING},
        {3, NodeStatus::COMPLETED, NodeStatus::FAILED},
        {4, NodeStatus::COMPLETED, NodeStatus::COMPLETED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing_save);
        boost::asio::io_context io;
        auto store = std::make_shared<VanishingStore>();
        ExecutionEngine engine{store};
        auto graph = run_all(io, engine.create_workflow("w", WorkflowMetadata{.name = "w"}));
        graph->add_node(testing::source_node("a"));
        graph->add_node(testing::pass_node("b"));
        graph->add_connection({.source_node_id = "a", .target_node_id = "b"});
        // Relative to the saves already made, so set-up cannot shift the cases. With saves at 0
        // and failing_save at 3, the start and a's save pass and b's throws.
        store->fail_from = store->saves + c.failing_save;
        try {
            run_all(io, engine.execute_workflow("w", false));
            ADD_FAILURE() << "the run reported success";
        } catch (const Unavailable& e) {
            EXPECT_EQ(std::string(e.what()), why);
        }
        // Read from the graph in memory, since the store refuses every save from the failing one
        // on.
        EXPECT_EQ(graph->status, WorkflowStatus::FAILED);
        EXPECT_EQ(graph->error_message, why);
        EXPECT_EQ(graph->nodes.find("a")->get()->status, c.a);
        EXPECT_EQ(graph->nodes.find("b")->get()->status, c.b);
        for (const char* id : {"a", "b"}) {
            const auto& node = *graph->nodes.find(id);
            if (node->status == NodeStatus::FAILED) {
                EXPECT_EQ(node->error_message, why) << id;
            }
        }
    }
}

}  // namespace
}  // namespace ombrel::workflow
