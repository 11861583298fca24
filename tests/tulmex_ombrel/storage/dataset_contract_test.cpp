// The data-set store's contract, run against every back end of store_backends().
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <cmath>
#include <set>
#include <thread>

#include "platform/support/error.hpp"
#include "run_task.hpp"
#include "store_backends.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::storage {
namespace {

using testing::run;
using testing::StoreBackend;
using Ids = std::vector<std::int64_t>;

// One column and as many rows as asked for. The stores count rows as designs, so the row number is
// what the statistics tests add up.
std::shared_ptr<models::DataSet> dataset_with_rows(Eigen::Index rows) {
    models::Matrix m = models::Matrix::Zero(rows, 1);
    return std::make_shared<models::DataSet>("d", m, std::vector<std::int64_t>{0},
                                             std::make_shared<models::ParameterRegistry>());
}

// Copies the entries into a vector, so a test can compare names, numbers and their order in one
// go.
std::vector<std::pair<std::string, std::int64_t>> stats_of(DataSetStorage& s) {
    const StorageStats stats = run(s.get_storage_stats());
    return {stats.begin(), stats.end()};
}

using Stats = std::vector<std::pair<std::string, std::int64_t>>;

class DataSetStoreContract : public ::testing::TestWithParam<StoreBackend> {
  protected:
    // Must be declared before s, because members are initialised in that order and s is taken from
    // the fixture.
    std::unique_ptr<testing::StoreFixture> fixture = GetParam().make();
    DataSetStorage& s = fixture->dataset_store();
};

// The same content: every field, timestamps and matrix values included (NaN equal to NaN).
void expect_same_content(const models::DataSet& a, const models::DataSet& b) {
    EXPECT_EQ(a.text_form(), b.text_form());
    EXPECT_EQ(a.registry()->size(), b.registry()->size());
}

TEST_P(DataSetStoreContract, FreshStoreHandsOutIdsFromOne) {
    // Reading the statistics shows the next id without using it up: the first get_next_id() after
    // this still returns 1.
    EXPECT_EQ(stats_of(s),
              (Stats{{"total_datasets", 0}, {"total_designs", 0}, {"next_dataset_id", 1}}));
    EXPECT_EQ(run(s.get_next_id()), 1);
    EXPECT_EQ(run(s.get_next_id()), 2);
    EXPECT_EQ(run(s.get_next_id()), 3);
}

TEST_P(DataSetStoreContract, StoringMovesTheCounterPastTheId) {
    // Id 5 moves the counter to 6. Taking 6 moves it to 7, and storing under 3 leaves it there, so
    // the statistics show 7 and 2 + 4 = 6 designs.
    run(s.store_dataset(5, dataset_with_rows(2)));
    EXPECT_EQ(run(s.get_next_id()), 6);
    run(s.store_dataset(3, dataset_with_rows(4)));
    EXPECT_EQ(stats_of(s),
              (Stats{{"total_datasets", 2}, {"total_designs", 6}, {"next_dataset_id", 7}}));
}

TEST_P(DataSetStoreContract, IdsBelowTheCounterLeaveIt) {
    for (std::int64_t id : {0, -3}) {
        // Each round starts from an empty store with the counter at 1, so neither id can affect
        // the other's result.
        run(s.clear_all());
        run(s.store_dataset(id, dataset_with_rows(1)));
        EXPECT_EQ(run(s.get_next_id()), 1) << id;
    }
}

TEST_P(DataSetStoreContract, DeleteKeepsTheCounterAndClearResetsIt) {
    run(s.store_dataset(run(s.get_next_id()), dataset_with_rows(1)));
    run(s.store_dataset(run(s.get_next_id()), dataset_with_rows(1)));
    // The second delete finds nothing and returns false. The counter stays at 3, so the deleted id
    // 2 is not handed out again until clear_all() starts over from 1.
    EXPECT_TRUE(run(s.delete_dataset(2)));
    EXPECT_FALSE(run(s.delete_dataset(2)));
    EXPECT_EQ(run(s.get_next_id()), 3);
    run(s.clear_all());
    EXPECT_EQ(run(s.list_datasets()), Ids{});
    EXPECT_EQ(run(s.get_next_id()), 1);
}

TEST_P(DataSetStoreContract, KeepsTheDataSetAndTheListingOrder) {
    auto a = dataset_with_rows(1);
    run(s.store_dataset(10, a));
    run(s.store_dataset(20, dataset_with_rows(1)));
    run(s.store_dataset(30, dataset_with_rows(1)));
    // Only a back end that holds the objects themselves can return the same pointer; the others
    // are held to equal content.
    if (fixture->keeps_objects()) {
        EXPECT_EQ(run(s.get_dataset(10)), a);
    }
    expect_same_content(*run(s.get_dataset(10)), *a);
    // An unknown id is not an error on reading: the result is null, which callers must test for.
    EXPECT_EQ(run(s.get_dataset(99)), nullptr);

    auto replacement = dataset_with_rows(3);
    run(s.store_dataset(10, replacement));  // keeps its place
    EXPECT_EQ(run(s.list_datasets()), (Ids{10, 20, 30}));
    expect_same_content(*run(s.get_dataset(10)), *replacement);
    run(s.delete_dataset(20));
    run(s.store_dataset(20, a));  // back at the end
    EXPECT_EQ(run(s.list_datasets()), (Ids{10, 30, 20}));
    // A null data set is refused when it is stored, so a null from get_dataset() can only mean an
    // unknown id.
    EXPECT_THROW(run(s.store_dataset(40, nullptr)), ValueError);
}

TEST_P(DataSetStoreContract, IdsHandedOutAcrossThreadsAreUnique) {
    constexpr int kThreads = 4, kEach = 500;
    // Sized before the threads start, and each thread appends only to its own vector, so the test
    // needs no lock and any clash of ids comes from the store.
    std::vector<std::vector<std::int64_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) taken[t].push_back(run(s.get_next_id()));
        });
    for (auto& th : threads) th.join();
    std::set<std::int64_t> all;
    for (const auto& ids : taken) all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    // 4 x 500 = 2000 different ids with 2000 as the largest. As a fresh store counts from one,
    // none was skipped either.
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
}

// Names, registries with every kind of parameter field, missing values: all come back as
// they were, also after a reopen, with the counter and the listing order.
TEST_P(DataSetStoreContract, ContentCounterAndOrderOutliveAReopen) {
    auto registry = std::make_shared<models::ParameterRegistry>();
    // Quotes and SQL comment marks in the names must be stored as plain text; a back end that
    // pasted them into a statement would fail or change the data.
    const auto span = registry->add_parameter(
        "span'); DROP TABLE datasets; --", models::ParameterType::DESIGN_VARIABLE,
        {.lower_bound = 0.5, .upper_bound = 2.0, .unit = "m"});
    const auto drag = registry->add_parameter("drag", models::ParameterType::EVALUATION,
                                              {.description = "a \"quoted\" text",
                                               .is_objective = true,
                                               .metadata = {{"source", "wind tunnel"}},
                                               .tulmex_dbid = 77});
    models::Matrix m(3, 3);
    // Values that a careless encoding would lose: a NaN, a very large magnitude, and 1/3, which
    // needs every digit of a double to come back the same.
    m << 1, 0.75, std::nan(""), 2, -1e300, 3.5, 3, 1.0 / 3.0, 0;
    auto d = std::make_shared<models::DataSet>(
        "' OR 1=1 --", m, std::vector<std::int64_t>{0, span, drag}, registry, "%_ description");
    run(s.store_dataset(7, d));
    run(s.store_dataset(2, dataset_with_rows(4)));
    // Deleting and storing again puts 2 at the end of the listing with new content, so the
    // reopened store must not bring back the four-row version.
    run(s.delete_dataset(2));
    run(s.store_dataset(2, dataset_with_rows(5)));
    // GTEST_SKIP leaves the test here, so the checks below run only for back ends that can be
    // reopened.
    if (!fixture->reopen()) GTEST_SKIP() << "keeps nothing beyond its objects";
    // Fetched again because s was bound to the store as it was before the reopen.
    DataSetStorage& again = fixture->dataset_store();
    EXPECT_EQ(run(again.list_datasets()), (Ids{7, 2}));
    const auto back = run(again.get_dataset(7));
    ASSERT_TRUE(back);
    expect_same_content(*back, *d);
    // Compares the complete JSON text, so a difference in any field written there shows up.
    EXPECT_EQ(boost::json::serialize(back->to_json()), boost::json::serialize(d->to_json()));
    // 3 rows under id 7 and 5 under id 2 make 8 designs. The next id is 8 because 7 was the
    // highest id stored.
    EXPECT_EQ(stats_of(again),
              (Stats{{"total_datasets", 2}, {"total_designs", 8}, {"next_dataset_id", 8}}));
    EXPECT_EQ(run(again.get_next_id()), 8);
}

// Runs each test above once per back end. The back end's name becomes part of the test name, so
// gtest needs it to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Backends, DataSetStoreContract,
                         ::testing::ValuesIn(testing::store_backends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ombrel::storage
