/*
 * Exercises the in-memory dataset store through its awaitable operations: how ids are handed out,
 * how storing, deleting and clearing move the id counter, and what listing and lookup return.
 * Tests build stores of their own, so counters start at one and no state crosses between tests.
 * The run helper drives an operation to its end before returning, so statements take effect in the
 * order written, except in the threaded test, where several loops work on one store at once.
 */
#include "tulmex_ombrel/storage/dataset_memory.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/support/error.hpp"
#include "run_task.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::storage {
namespace {

using testing::run;
using Ids = std::vector<std::int64_t>;

std::shared_ptr<models::DataSet> dataset_with_rows(Eigen::Index rows) {
    // The row count is what the statistics report as designs, so stores of 2 and 4 rows add up to
    // 6.
    models::Matrix m = models::Matrix::Zero(rows, 1);
    return std::make_shared<models::DataSet>("d", m, std::vector<std::int64_t>{0},
                                             std::make_shared<models::ParameterRegistry>());
}

std::vector<std::pair<std::string, std::int64_t>> stats_of(DataSetStorage& s) {
    const StorageStats stats = run(s.get_storage_stats());
    // Copying into a vector of pairs keeps the order of the entries, so comparisons check that
    // order as well as the values.
    return {stats.begin(), stats.end()};
}

using Stats = std::vector<std::pair<std::string, std::int64_t>>;

TEST(InMemoryDataSetStorage, FreshStoreHandsOutIdsFromOne) {
    InMemoryDataSetStorage s;
    EXPECT_EQ(stats_of(s),
              (Stats{{"total_datasets", 0}, {"total_designs", 0}, {"next_dataset_id", 1}}));
    EXPECT_EQ(run(s.get_next_id()), 1);
    EXPECT_EQ(run(s.get_next_id()), 2);
    EXPECT_EQ(run(s.get_next_id()), 3);
}

TEST(InMemoryDataSetStorage, StoringMovesTheCounterPastTheId) {
    InMemoryDataSetStorage s;
    run(s.store_dataset(5, dataset_with_rows(2)));
    EXPECT_EQ(run(s.get_next_id()), 6);
    // The counter already stands at 7 after handing out 6, so the lower id 3 leaves it there.
    run(s.store_dataset(3, dataset_with_rows(4)));
    EXPECT_EQ(stats_of(s),
              (Stats{{"total_datasets", 2}, {"total_designs", 6}, {"next_dataset_id", 7}}));
}

TEST(InMemoryDataSetStorage, IdsBelowTheCounterLeaveIt) {
    for (std::int64_t id : {0, -3}) {
        InMemoryDataSetStorage s;
        run(s.store_dataset(id, dataset_with_rows(1)));
        EXPECT_EQ(run(s.get_next_id()), 1) << id;
    }
}

TEST(InMemoryDataSetStorage, DeleteKeepsTheCounterAndClearResetsIt) {
    InMemoryDataSetStorage s;
    run(s.store_dataset(run(s.get_next_id()), dataset_with_rows(1)));
    run(s.store_dataset(run(s.get_next_id()), dataset_with_rows(1)));
    EXPECT_TRUE(run(s.delete_dataset(2)));
    EXPECT_FALSE(run(s.delete_dataset(2)));
    // Deleting id 2 does not free it for reuse; the counter stays at 3.
    EXPECT_EQ(run(s.get_next_id()), 3);
    run(s.clear_all());
    EXPECT_EQ(run(s.list_datasets()), Ids{});
    EXPECT_EQ(run(s.get_next_id()), 1);
}

TEST(InMemoryDataSetStorage, KeepsTheObjectAndTheListingOrder) {
    InMemoryDataSetStorage s;
    auto a = dataset_with_rows(1);
    run(s.store_dataset(10, a));
    run(s.store_dataset(20, dataset_with_rows(1)));
    run(s.store_dataset(30, dataset_with_rows(1)));
    // Comparing shared pointers compares addresses, so this demands the stored object itself and
    // not an equal copy.
    EXPECT_EQ(run(s.get_dataset(10)), a);
    EXPECT_EQ(run(s.get_dataset(99)), nullptr);

    auto replacement = dataset_with_rows(3);
    run(s.store_dataset(10, replacement));  // keeps its place
    EXPECT_EQ(run(s.list_datasets()), (Ids{10, 20, 30}));
    EXPECT_EQ(run(s.get_dataset(10)), replacement);
    run(s.delete_dataset(20));
    run(s.store_dataset(20, a));  // back at the end
    EXPECT_EQ(run(s.list_datasets()), (Ids{10, 30, 20}));
    EXPECT_THROW(run(s.store_dataset(40, nullptr)), ValueError);
}

TEST(InMemoryDataSetStorage, IdsHandedOutAcrossThreadsAreUnique) {
    InMemoryDataSetStorage s;
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<std::int64_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread appends only to its own inner vector, and the outer one was sized
            // beforehand, so the store is the only object under contention.
            for (int i = 0; i < kEach; ++i) taken[t].push_back(run(s.get_next_id()));
        });
    for (auto& th : threads) th.join();
    std::set<std::int64_t> all;
    for (const auto& ids : taken) all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    // With 2000 distinct ids counted from 1, a largest id of 2000 also proves that none was
    // skipped.
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
}

}  // namespace
}  // namespace ombrel::storage
