// The three factory modules and the storage type they read.
#include "tulmex_ombrel/storage/dataset_storage.hpp"
#include "tulmex_ombrel/storage/ui_store_storage.hpp"
#include "tulmex_ombrel/storage/workflow_storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/support/logging.hpp"
#include "run_task.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "tulmex_ombrel/storage/dataset_memory.hpp"
#include "tulmex_ombrel/storage/storage_type.hpp"
#include "tulmex_ombrel/storage/ui_store_memory.hpp"
#include "tulmex_ombrel/storage/ui_store_sqlite.hpp"
#include "tulmex_ombrel/storage/workflow_memory.hpp"

namespace ombrel::storage {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using testing::run;

// One store kind: its variable, and whether a fresh get gives its in-memory store.
struct Factory {
    // The store is chosen from this variable's value, so a test changes it before calling reset
    // and then get.
    const char* variable;
    // Drops the store now in use, so that the next get works from the current environment.
    std::function<void()> reset;
    std::function<bool()> get_is_in_memory;
};

// The casts give null for any other store type, which turns each check into a plain yes or no on
// the type behind the base pointer.
const Factory factories[] = {
    {"DATASET_STORAGE_TYPE", reset_dataset_storage,
     [] { return dynamic_cast<InMemoryDataSetStorage*>(get_dataset_storage().get()) != nullptr; }},
    {"WORKFLOW_STORAGE_TYPE", reset_workflow_storage,
     [] {
         return dynamic_cast<InMemoryWorkflowStorage*>(get_workflow_storage().get()) != nullptr;
     }},
    {"UI_STORE_STORAGE_TYPE", reset_ui_store_storage,
     [] { return dynamic_cast<InMemoryUIStoreStorage*>(get_ui_store_storage().get()) != nullptr; }},
};

TEST(StorageFactories, MemoryAndUnknownTypesGiveTheInMemoryStoreUnknownOnesWarned) {
    const struct {
        const char* value;
        bool warned;
    } cases[] = {
        {"memory", false}, {"MEMORY", false}, {"MeMoRy", false},
        {"redis", true},   {"", true},        {"sqlite3", true},
    };
    // Each of the three store kinds meets all six values, so the factories are held to the same
    // rules for letter case and unknown names.
    for (const auto& f : factories) {
        for (const auto& c : cases) {
            ::setenv(f.variable, c.value, 1);
            // Capturing starts before the reset, so a warning counts whether it comes from the
            // reset or from the get, and a new capture per case keeps earlier lines out.
            support::LogCapture log;
            f.reset();
            EXPECT_TRUE(f.get_is_in_memory()) << f.variable << "=" << c.value;
            const auto lines = log.lines();
            if (!c.warned) {
                EXPECT_TRUE(lines.empty()) << f.variable << "=" << c.value;
                continue;
            }
            // An assertion rather than an expectation: it leaves the test before lines[0] is read
            // from an empty list.
            ASSERT_EQ(lines.size(), 1u) << f.variable << "=" << c.value;
            EXPECT_THAT(lines[0],
                        AllOf(HasSubstr(" - WARNING - "),
                              HasSubstr(std::string(f.variable) + " is '" + c.value + "'"),
                              HasSubstr("in-memory store")));
        }
        ::setenv(f.variable, "MeMoRy", 1);
        // The value comes back in lower case, so callers can compare it with one spelling.
        EXPECT_EQ(storage_type_from_env(f.variable), "memory");
        ::unsetenv(f.variable);
        // An unset variable means memory. Leaving it unset here also gives later tests the default
        // to start from.
        f.reset();
        EXPECT_TRUE(f.get_is_in_memory());
        EXPECT_EQ(storage_type_from_env(f.variable), "memory");
    }
}

TEST(StorageFactories, SqliteTypeGivesAStoreOnTheConfiguredFile) {
    ombrel::testing::TempDir dir("ombrel_factories");
    // The path is set before the reset and get below, so the store's file lands in the temporary
    // directory. Locals are destroyed in reverse order, so the directory outlives both settings.
    ombrel::testing::ScopedEnv path("OMBREL_SQLITE_PATH", (dir.path() / "f.sqlite3").string());
    ombrel::testing::ScopedEnv type("UI_STORE_STORAGE_TYPE", "SQLite");
    reset_ui_store_storage();
    auto store = get_ui_store_storage();
    // The mixed-case value SQLite must select this store too.
    EXPECT_NE(dynamic_cast<SqliteUIStoreStorage*>(store.get()), nullptr);
    run(store->store_ui_data("k", "1"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "f.sqlite3"));
    // Both the local reference and the factory's own are given up before the temporary directory
    // goes out of scope.
    store.reset();
    reset_ui_store_storage();
}

TEST(StorageFactories, GetKeepsResetRenewsAndSetReplaces) {
    reset_ui_store_storage();
    auto first = get_ui_store_storage();
    EXPECT_EQ(get_ui_store_storage(), first);
    run(first->store_ui_data("k", "v"));

    reset_ui_store_storage();
    auto fresh = get_ui_store_storage();
    // Since first is still held, its address cannot be reused, so differing pointers really mean a
    // new store.
    EXPECT_NE(fresh, first);
    EXPECT_TRUE(run(fresh->list_ui_keys()).empty());
    EXPECT_EQ(run(first->get_ui_data("k")), "v");  // the old holder keeps its store

    auto mine = std::make_shared<InMemoryUIStoreStorage>();
    set_ui_store_storage(mine);
    EXPECT_EQ(get_ui_store_storage(), mine);

    // The other two factories must likewise hand back the very object they were given.
    auto ds = std::make_shared<InMemoryDataSetStorage>();
    set_dataset_storage(ds);
    EXPECT_EQ(get_dataset_storage(), ds);
    auto wf = std::make_shared<InMemoryWorkflowStorage>();
    set_workflow_storage(wf);
    EXPECT_EQ(get_workflow_storage(), wf);
}

}  // namespace
}  // namespace ombrel::storage
