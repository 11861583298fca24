/*
 * Lists the back ends for the store-contract tests and implements the memory and SQLite fixtures.
 * An entry pairs a name with a function that makes a fixture, so no storage exists until a test
 * calls it. The SQLite fixture keeps its stores on one shared file and can rebuild them over it,
 * while the memory fixture's data lives and dies with its store objects.
 */
#include "store_backends.hpp"

#include "postgres_fixture.hpp"
#include "temp_dir.hpp"
#include "tulmex_ombrel/storage/dataset_memory.hpp"
#include "tulmex_ombrel/storage/dataset_sqlite.hpp"
#include "tulmex_ombrel/storage/sqlite_file.hpp"
#include "tulmex_ombrel/storage/ui_store_memory.hpp"
#include "tulmex_ombrel/storage/ui_store_sqlite.hpp"
#include "tulmex_ombrel/storage/workflow_memory.hpp"
#include "tulmex_ombrel/storage/workflow_sqlite.hpp"

namespace ombrel::storage::testing {

namespace {

class MemoryFixture : public StoreFixture {
  public:
    UIStoreStorage& ui_store() override { return ui_; }
    DataSetStorage& dataset_store() override { return datasets_; }
    WorkflowStorage& workflow_store() override { return *workflows_; }
    std::shared_ptr<WorkflowStorage> shared_workflow_store() override { return workflows_; }
    // The stores and their data are left untouched, so a caller must not take this as a restart.
    bool reopen() override { return false; }
    bool keeps_objects() const override { return true; }

  private:
    InMemoryUIStoreStorage ui_;
    InMemoryDataSetStorage datasets_;
    std::shared_ptr<InMemoryWorkflowStorage> workflows_ =
        std::make_shared<InMemoryWorkflowStorage>();
};

class SqliteFixture : public StoreFixture {
  public:
    SqliteFixture() { open(); }
    UIStoreStorage& ui_store() override { return *ui_; }
    DataSetStorage& dataset_store() override { return *datasets_; }
    WorkflowStorage& workflow_store() override { return *workflows_; }
    std::shared_ptr<WorkflowStorage> shared_workflow_store() override { return workflows_; }
    bool reopen() override {
        // Every holder of the file lets go first: the file is locked while open.
        ui_.reset();
        datasets_.reset();
        workflows_.reset();
        file_.reset();
        // The path is the same as before, so the new stores find what the old ones wrote.
        open();
        return true;
    }
    bool keeps_objects() const override { return false; }

  private:
    void open() {
        // The file comes first because all three stores are built on it; separate files on one
        // path would lock each other out.
        file_ = std::make_shared<SqliteFile>(dir_.path() / "stores.sqlite3");
        ui_ = std::make_unique<SqliteUIStoreStorage>(file_);
        datasets_ = std::make_unique<SqliteDataSetStorage>(file_);
        workflows_ = std::make_shared<SqliteWorkflowStorage>(file_);
    }

    // Declared first and therefore destroyed last, after the stores and the file inside the
    // directory have been released.
    ombrel::testing::TempDir dir_{"ombrel_sqlite_store"};
    std::shared_ptr<SqliteFile> file_;
    std::unique_ptr<UIStoreStorage> ui_;
    std::unique_ptr<DataSetStorage> datasets_;
    std::shared_ptr<WorkflowStorage> workflows_;
};

}  // namespace

const std::vector<StoreBackend>& store_backends() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid and the cluster check is made only once.
    static const std::vector<StoreBackend> all = [] {
        std::vector<StoreBackend> backends = {
            {"memory", [] { return std::make_unique<MemoryFixture>(); }},
            {"sqlite", [] { return std::make_unique<SqliteFixture>(); }},
        };
        // PostgreSQL where the test cluster runs (CTest starts it for this test).
        if (!test_cluster_url().empty()) backends.push_back({"postgres", make_postgres_fixture});
        return backends;
    }();
    return all;
}

}  // namespace ombrel::storage::testing
