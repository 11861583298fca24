/*
 * Provides the store-contract tests with a PostgreSQL database of their own and the three stores
 * over it. The cluster's URL comes from a file named in the environment; short-lived connections
 * to it create and drop the database, while the stores use the same URL with the database name
 * replaced. The stores share one database object, which is released with them before a reopen or
 * the final drop.
 */
#include "postgres_fixture.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <fstream>

#include "platform/pg/connection.hpp"
#include "store_backends.hpp"
#include "tulmex_ombrel/storage/dataset_postgres.hpp"
#include "tulmex_ombrel/storage/postgres_database.hpp"
#include "tulmex_ombrel/storage/ui_store_postgres.hpp"
#include "tulmex_ombrel/storage/workflow_postgres.hpp"

namespace ombrel::storage::testing {

namespace asio = boost::asio;

std::string test_cluster_url() {
    const char* file = std::getenv("OMBREL_TEST_PG_URL_FILE");
    if (!file) return {};
    std::ifstream in(file);
    std::string url;
    // Only the first line counts. A file that is empty or cannot be read leaves url empty, the
    // same answer as an unset variable.
    std::getline(in, url);
    return url;
}

namespace {

void on_cluster(const std::string& statement) {
    asio::io_context io;
    auto task = [&]() -> asio::awaitable<void> {
        auto admin = co_await pg::Connection::open(io.get_executor(), test_cluster_url());
        co_await admin->execute(statement);
    };
    auto done = asio::co_spawn(io, task(), asio::use_future);
    io.run();
    // Rethrows whatever the coroutine failed with, so a refused statement does not pass unnoticed.
    done.get();
}

// The cluster's URL with another database name in place of its last path segment.
std::string with_database(std::string url, const std::string& name) {
    // A URL ending in /main with the name x ends in /x. Without any slash, npos + 1 wraps to 0 and
    // the result is the name alone.
    const auto slash = url.rfind('/');
    return url.substr(0, slash + 1) + name;
}

class PostgresFixture : public StoreFixture {
  public:
    PostgresFixture() {
        static int counter = 0;
        // The process id keeps test processes running side by side apart, and the counter does so
        // for fixtures within one process.
        name_ = "ombrel_contract_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        on_cluster("CREATE DATABASE " + name_);
        open();
    }
    ~PostgresFixture() override {
        close();
        // FORCE ends sessions still connected to the database, which would otherwise make the
        // server refuse the drop.
        on_cluster("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
    UIStoreStorage& ui_store() override { return *ui_; }
    DataSetStorage& dataset_store() override { return *datasets_; }
    WorkflowStorage& workflow_store() override { return *workflows_; }
    std::shared_ptr<WorkflowStorage> shared_workflow_store() override { return workflows_; }
    bool reopen() override {
        close();
        open();
        return true;
    }
    bool keeps_objects() const override { return false; }

  private:
    void open() {
        db_ = std::make_shared<PostgresDatabase>(with_database(test_cluster_url(), name_));
        ui_ = std::make_unique<PostgresUIStoreStorage>(db_);
        datasets_ = std::make_unique<PostgresDataSetStorage>(db_);
        workflows_ = std::make_shared<PostgresWorkflowStorage>(db_, false);
    }
    void close() {
        // The stores go first, then the fixture's own reference to the database object they were
        // made on.
        ui_.reset();
        datasets_.reset();
        workflows_.reset();
        db_.reset();
    }

    std::string name_;
    std::shared_ptr<PostgresDatabase> db_;
    std::unique_ptr<UIStoreStorage> ui_;
    std::unique_ptr<DataSetStorage> datasets_;
    std::shared_ptr<WorkflowStorage> workflows_;
};

}  // namespace

std::unique_ptr<StoreFixture> make_postgres_fixture() {
    return std::make_unique<PostgresFixture>();
}

}  // namespace ombrel::storage::testing
