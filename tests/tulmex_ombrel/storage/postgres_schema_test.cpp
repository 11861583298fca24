// The stores' schema in PostgreSQL as opening the database makes and migrates it, and what
// instances sharing a database read of each other's runs, on databases of their own on the test
// cluster (the pg_cluster fixture).
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "contract_nodes.hpp"
#include "pg_cluster_url.hpp"
#include "platform/pg/connection.hpp"
#include "run_task.hpp"
#include "tulmex_ombrel/storage/postgres_database.hpp"
#include "tulmex_ombrel/storage/storage_unavailable.hpp"
#include "tulmex_ombrel/storage/workflow_document.hpp"
#include "tulmex_ombrel/storage/workflow_postgres.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace asio = boost::asio;
namespace pg = ombrel::pg;
using ombrel::storage::postgres_schema_version;
using ombrel::storage::PostgresDatabase;

namespace {

// Runs `work` on a connection to `url`, on a loop of its own.
void on(const std::string& url, const std::function<asio::awaitable<void>(pg::Connection&)>& work) {
    asio::io_context io;
    auto task = [&]() -> asio::awaitable<void> {
        auto db = co_await pg::Connection::open(io.get_executor(), url);
        co_await work(*db);
    };
    auto done = asio::co_spawn(io, task(), asio::use_future);
    io.run();
    done.get();
}

std::string one_value(const std::string& url, const std::string& sql) {
    std::string out;
    on(url, [&](pg::Connection& db) -> asio::awaitable<void> {
        pg::Result r = co_await db.query(sql);
        out = std::string(r.text(0, 0));
    });
    return out;
}

class PostgresSchema : public ::testing::Test {
  protected:
    void SetUp() override {
        cluster_ = ombrel::testing::pg_cluster_url();
        if (cluster_.empty()) GTEST_SKIP() << "no test cluster (OMBREL_TEST_PG_URL_FILE unset)";
        static int made = 0;
        name_ = "ombrel_schema_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
        on(cluster_, [&](pg::Connection& db) -> asio::awaitable<void> {
            co_await db.execute("CREATE DATABASE " + name_);
        });
        url_ = ombrel::testing::pg_database_url(cluster_, name_);
    }
    void TearDown() override {
        if (url_.empty()) return;
        on(cluster_, [&](pg::Connection& db) -> asio::awaitable<void> {
            co_await db.execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        });
    }

    std::string cluster_, name_, url_;
};

TEST_F(PostgresSchema, AFreshDatabaseGetsEveryStepWithTheEventsLog) {
    PostgresDatabase opened(url_);
    EXPECT_EQ(one_value(url_, "SELECT version FROM schema_version"),
              std::to_string(postgres_schema_version()));
    EXPECT_EQ(one_value(url_, "SELECT count(*) FROM events"), "0");
    PostgresDatabase again(url_);  // a second start changes nothing
    EXPECT_EQ(one_value(url_, "SELECT count(*) FROM schema_version"), "1");
}

// A database of the first schema, whose events table an earlier build's relay made beside it:
// the table and its rows are kept.
TEST_F(PostgresSchema, TheEventsLogAnEarlierRelayMadeIsKept) {
    { PostgresDatabase opened(url_); }
    on(url_, [](pg::Connection& db) -> asio::awaitable<void> {
        co_await db.execute(
            "INSERT INTO events (origin, seq, workflow_id, event) VALUES ('a', 1, 'w', '{}');"
            "UPDATE schema_version SET version = 1");
    });
    PostgresDatabase migrated(url_);
    EXPECT_EQ(one_value(url_, "SELECT version FROM schema_version"),
              std::to_string(postgres_schema_version()));
    EXPECT_EQ(one_value(url_, "SELECT workflow_id FROM events"), "w");
}

TEST_F(PostgresSchema, ANewerSchemaRefusesTheStart) {
    { PostgresDatabase opened(url_); }
    on(url_, [](pg::Connection& db) -> asio::awaitable<void> {
        co_await db.execute("UPDATE schema_version SET version = version + 1");
    });
    try {
        PostgresDatabase refused(url_);
        ADD_FAILURE() << "opened a database of a newer schema";
    } catch (const ombrel::storage::StorageUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find("schema version " +
                                             std::to_string(postgres_schema_version() + 1)),
                  std::string::npos)
            << e.what();
    }
}

using ombrel::nodes::NodeStatus;
using ombrel::workflow::WorkflowStatus;

// The workflow's status and its node's status and message, as another instance reads them.
struct Seen {
    WorkflowStatus workflow;
    NodeStatus node;
    std::optional<std::string> message;
};
Seen seen(ombrel::storage::WorkflowStorage& store) {
    auto graph = ombrel::storage::testing::run(store.get_workflow("w"));
    const auto& node = *graph->nodes.find("n");
    return {graph->status, node->status, node->error_message};
}

// Instances on one database: a run under way on one reads as under way on the other while the
// first lives (it is not a run that a stop cut short), and as cut short once the first has gone.
TEST_F(PostgresSchema, ARunUnderWayOnAnotherInstanceReadsLiveUntilThatInstanceEnds) {
    using ombrel::storage::PostgresWorkflowStorage;
    namespace st = ombrel::storage::testing;
    st::register_contract_nodes();
    auto graph = std::make_shared<ombrel::workflow::WorkflowGraph>(
        "w", ombrel::workflow::WorkflowMetadata{.name = "w"});
    graph->add_node(st::contract_node("n"));
    graph->status = WorkflowStatus::RUNNING;
    (*graph->nodes.find("n"))->status = NodeStatus::RUNNING;

    // The running instance keeps its sessions on a loop that lives until it is destroyed.
    auto running_loop = std::make_unique<asio::io_context>();
    auto running_store =
        std::make_shared<PostgresWorkflowStorage>(std::make_shared<PostgresDatabase>(url_), false);
    auto saved =
        asio::co_spawn(*running_loop, running_store->store_workflow("w", graph), asio::use_future);
    running_loop->run();
    saved.get();

    PostgresWorkflowStorage other(std::make_shared<PostgresDatabase>(url_), false);
    const Seen live = seen(other);
    EXPECT_EQ(live.workflow, WorkflowStatus::RUNNING);
    EXPECT_EQ(live.node, NodeStatus::RUNNING);
    EXPECT_EQ(live.message, std::nullopt);

    // Its loop ends, and its sessions with it, as when the process stops or dies.
    running_loop.reset();
    running_store.reset();
    Seen after = seen(other);
    // The server lets go of a closed session's lock a moment after the close.
    for (int i = 0; i < 200 && after.workflow == WorkflowStatus::RUNNING; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        after = seen(other);
    }
    EXPECT_EQ(after.workflow, WorkflowStatus::FAILED);
    EXPECT_EQ(after.node, NodeStatus::FAILED);
    EXPECT_EQ(after.message, std::string(ombrel::storage::STOPPED_NODE_MESSAGE));
}

}  // namespace
