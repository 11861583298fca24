// The node type through its plug-in entry, as discovery sees it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <filesystem>

#include "linked_plugin.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/file_roots.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace ombrel::nodes::file_input {
namespace {

namespace bj = boost::json;
using ombrel::testing::ScopedEnv;
using ombrel::testing::TempDir;
using ::testing::HasSubstr;

using ombrel::testing::Plugin;
using ombrel::testing::plugin;

// Validation comes before creation, so a config that breaks the schema throws here and no node
// exists afterwards.
std::unique_ptr<WorkflowNode> make_node(bj::object config) {
    const Plugin p = plugin();
    return p.node_class->create("node_1", p.config_type->validate(config));
}

// Runs the node to its end on an event loop of its own, so a test can call this repeatedly on one
// node. A failure inside execute is thrown again to the caller, and the node's status and
// error_message can still be read afterwards.
OutputsPtr run(WorkflowNode& node) {
    boost::asio::io_context io;
    OutputsPtr result;
    std::exception_ptr error;
    const InputValues none;  // execute holds on to its argument until it ends
    // The handler writes into locals by reference. That holds because io.run() returns only after
    // the coroutine has ended and the handler has run.
    boost::asio::co_spawn(io, node.execute(none), [&](std::exception_ptr e, OutputsPtr out) {
        error = e;
        result = std::move(out);
    });
    io.run();
    if (error) std::rethrow_exception(error);
    return result;
}

TEST(FileInputNode, DeclaresOnlyItsOutputAndAcceptsTheCatalogsThrowawayConfig) {
    const Plugin p = plugin();
    ASSERT_TRUE(p.node_class && p.config_type);
    EXPECT_EQ(p.node_class->info->name(), "FileInputNode");
    auto node = p.node_class->create(
        "dummy", p.config_type->validate(bj::object{{"name", "dummy"}, {"file_path", ""}}));
    EXPECT_TRUE(node->get_input_schema().empty());
    const Schema out = node->get_output_schema();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.at("output"), dataset_type());
    // Neither setting was given above, so these values are the defaults that validation fills in.
    EXPECT_EQ(node->config.get_string("delimiter"), ",");
    EXPECT_EQ(node->config.get_string("format"), "auto");
}

TEST(FileInputNode, RefusesAnUnknownFormatInTheConfig) {
    // The format is refused while the config is validated, before a.csv is looked for, hence a
    // ValidationError and not the ValueError that a failed run gives.
    EXPECT_THROW(make_node({{"name", "n"}, {"file_path", "a.csv"}, {"format", "xls"}}),
                 record::ValidationError);
}

TEST(FileInputNode, OutputsTheDataSetNamedAfterTheNode) {
    TempDir dir;
    // The node takes its roots from this environment variable, so the setting has to stay in place
    // while the node runs.
    const ScopedEnv roots(FileRoots::VARIABLE, dir.path().string());
    const auto file = dir.write("pool.csv", "id,x,f\n1,0.5,2\n2,0.7,3\n");
    auto node = make_node({{"name", "Wing pool"},
                           {"file_path", file.string()},
                           {"id_column", "id"},
                           {"variable_columns", bj::array{"x"}},
                           {"objective_columns", bj::array{"f"}}});
    OutputsPtr out = run(*node);
    ASSERT_TRUE(out->contains("output"));
    const auto& ds = out->at("output").data.as_dataset();
    EXPECT_EQ(ds->name(), "Wing pool");
    EXPECT_EQ(ds->n_designs(), 2);
    // Counted from the id column as 0, x is column 1 and f is column 2.
    EXPECT_EQ(ds->get_objective_columns(), (models::ColumnIndices{2}));
    EXPECT_EQ(node->status, NodeStatus::COMPLETED);
}

TEST(FileInputNode, AChangedFileIsReadAgainInsteadOfComingFromTheCache) {
    TempDir dir;
    const ScopedEnv roots(FileRoots::VARIABLE, dir.path().string());
    const auto file = dir.write("pool.csv", "x\n1\n");
    auto node = make_node({{"name", "n"}, {"file_path", file.string()}});
    EXPECT_EQ(run(*node)->at("output").data.as_dataset()->n_designs(), 1);
    // Nothing has changed since the first run, so the stored result serves and the status says so.
    run(*node);
    EXPECT_EQ(node->status, NodeStatus::CACHED);

    // The file grows from 4 to 8 bytes, so the two versions differ in size even when both are
    // written within one tick of the file clock.
    dir.write("pool.csv", "x\n1\n2\n3\n");
    EXPECT_EQ(run(*node)->at("output").data.as_dataset()->n_designs(), 3);
    EXPECT_EQ(node->status, NodeStatus::COMPLETED);
}

TEST(FileInputNode, AFailureNamesTheFileAndTheColumn) {
    TempDir dir;
    const ScopedEnv roots(FileRoots::VARIABLE, dir.path().string());
    const auto file = dir.write("pool.csv", "x,y\n1,2\n");
    // The header has only x and y. Creating the node does not compare column names with the file,
    // so the mistake shows up when it runs.
    auto node = make_node(
        {{"name", "n"}, {"file_path", file.string()}, {"variable_columns", bj::array{"z"}}});
    EXPECT_THROW(run(*node), ValueError);
    EXPECT_EQ(node->status, NodeStatus::FAILED);
    // The pointer-like value is dereferenced next, so the test has to stop here if no message was
    // stored.
    ASSERT_TRUE(node->error_message);
    EXPECT_EQ(*node->error_message,
              file.string() + ": column 'z' of variable_columns is not in the header");
}

// A file outside the roots fails the run with the setting's name, and is not even measured for
// the cache key.
TEST(FileInputNode, AFileOutsideTheRootsIsNeitherReadNorMeasured) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "data");
    // The file exists and holds valid CSV, so its place outside the roots is the only reason left
    // for a refusal.
    const auto outside = dir.write("other.csv", "x\n1\n");
    const ScopedEnv roots(FileRoots::VARIABLE, (dir.path() / "data").string());
    auto node = make_node({{"name", "n"}, {"file_path", outside.string()}});
    // The cache config is asked for before any run, so the absence of file_state does not depend
    // on an earlier failure.
    EXPECT_FALSE(node->get_cache_relevant_config().contains("file_state"));
    EXPECT_THROW(run(*node), ValueError);
    EXPECT_EQ(node->status, NodeStatus::FAILED);
    ASSERT_TRUE(node->error_message);
    EXPECT_EQ(*node->error_message, "File '" + outside.string() +
                                        "' is outside the allowed file roots (OMBREL_FILE_ROOTS)");

    // The same node once the setting names the file's directory.
    const ScopedEnv wider(FileRoots::VARIABLE, dir.path().string());
    // The node was created under the narrower setting and is not rebuilt. The roots therefore have
    // to be looked up at each use, not kept from creation.
    EXPECT_TRUE(node->get_cache_relevant_config().contains("file_state"));
    // The failed run above leaves nothing behind that blocks a later one on the same node.
    EXPECT_EQ(run(*node)->at("output").data.as_dataset()->n_designs(), 1);
}

}  // namespace
}  // namespace ombrel::nodes::file_input
