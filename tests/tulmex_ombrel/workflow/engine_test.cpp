#include "tulmex_ombrel/workflow/engine.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "test_nodes.hpp"
#include "tulmex_ombrel/storage/workflow_memory.hpp"
#include "tulmex_ombrel/storage/workflow_storage.hpp"

namespace ombrel::workflow {
namespace {

using testing::failure_of;
using testing::run_all;

class EngineTest : public ::testing::Test {
  protected:
    std::shared_ptr<WorkflowGraph> create(const std::string& id) {
        return run_all(io, engine.create_workflow(id, WorkflowMetadata{.name = id}));
    }

    boost::asio::io_context io;
    std::shared_ptr<storage::InMemoryWorkflowStorage> store =
        std::make_shared<storage::InMemoryWorkflowStorage>();
    ExecutionEngine engine{store};
};

TEST_F(EngineTest, CreateStoresANewGraphOnce) {
    auto first = create("w1");
    EXPECT_EQ(first->workflow_id, "w1");
    EXPECT_EQ(first->status, WorkflowStatus::PENDING);
    EXPECT_EQ(run_all(io, store->get_workflow("w1")), first);
    EXPECT_EQ(engine.storage(), store);

    EXPECT_EQ(failure_of(io, engine.create_workflow("w1", WorkflowMetadata{.name = "other"})),
              "Workflow 'w1' already exists");
    EXPECT_EQ(run_all(io, engine.get_workflow("w1")), first);
    EXPECT_EQ(first->metadata.name, "w1");
}

TEST_F(EngineTest, UpdateReplacesWhatIsGivenAndAlwaysMovesUpdatedAt) {
    auto graph = create("w");
    graph->metadata.description = "keep";
    auto before = graph->metadata.updated_at;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(run_all(io, engine.update_workflow("w")), graph);
    EXPECT_GT(graph->metadata.updated_at, before);
    EXPECT_EQ(graph->metadata.description, "keep");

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
    EXPECT_EQ(run_all(io, engine.list_workflows()), (std::vector<std::string>{"b", "a"}));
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
    EXPECT_EQ(failure_of(io, engine.execute_workflow("run")), "no good");
}

TEST(EngineDefaults, WithoutAStoreTheProcessWideOneIsUsedAndKept) {
    ExecutionEngine engine;
    auto shared = storage::get_workflow_storage();
    EXPECT_EQ(engine.storage(), shared);
    storage::reset_workflow_storage();
    EXPECT_EQ(engine.storage(), shared);
    EXPECT_NE(storage::get_workflow_storage(), shared);
}

}  // namespace
}  // namespace ombrel::workflow
