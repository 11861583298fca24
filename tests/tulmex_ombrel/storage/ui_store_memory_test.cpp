/*
 * Checks the in-memory UI store directly, without the fixture that the contract tests use. Each
 * test makes its own store, drives its awaitable calls to completion through run(), and compares
 * listings, texts and statistics with literal values. The statistics pass through stats_of(),
 * which turns them into an ordered vector of pairs.
 */
#include "tulmex_ombrel/storage/ui_store_memory.hpp"

#include <gtest/gtest.h>

#include "run_task.hpp"

namespace ombrel::storage {
namespace {

using testing::run;
using Stats = std::vector<std::pair<std::string, std::int64_t>>;

Stats stats_of(UIStoreStorage& s) {
    const StorageStats stats = run(s.get_storage_stats());
    return {stats.begin(), stats.end()};
}

TEST(InMemoryUIStoreStorage, SizeCountsCodePointsNotBytes) {
    const struct {
        const char* text;
        std::int64_t size;
    } cases[] = {
        {"\"\xC3\xA9\"", 3},          // quote, é written as itself, quote: 4 bytes
        {"\"\\u00e9\"", 8},           // the same letter as an escape
        {"\"\xF0\x9F\x98\x80\"", 3},  // a character beyond the basic plane
        {"", 0},
    };
    for (const auto& c : cases) {
        // A new store per case keeps total_entries at 1 and lets no earlier text add to the size.
        InMemoryUIStoreStorage s;
        run(s.store_ui_data("k", c.text));
        EXPECT_EQ(stats_of(s), (Stats{{"total_entries", 1}, {"total_size_bytes", c.size}}))
            << c.text;
    }
}

TEST(InMemoryUIStoreStorage, KeepsTextUncheckedAndInFirstStoredOrder) {
    InMemoryUIStoreStorage s;
    EXPECT_EQ(stats_of(s), (Stats{{"total_entries", 0}, {"total_size_bytes", 0}}));
    run(s.store_ui_data("b", "not json {"));
    run(s.store_ui_data("a", "1"));
    // Overwrites in place: the text changes, but "b" keeps its position before "a".
    run(s.store_ui_data("b", "2"));
    EXPECT_EQ(run(s.list_ui_keys()), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(run(s.get_ui_data("b")), "2");
    EXPECT_EQ(run(s.get_ui_data("missing")), std::nullopt);
    EXPECT_FALSE(run(s.delete_ui_data("missing")));
    EXPECT_TRUE(run(s.delete_ui_data("b")));
    // After the delete "b" is a new key again, so it now follows "a".
    run(s.store_ui_data("b", "3"));
    EXPECT_EQ(run(s.list_ui_keys()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(stats_of(s), (Stats{{"total_entries", 2}, {"total_size_bytes", 2}}));
    run(s.clear_all());
    EXPECT_TRUE(run(s.list_ui_keys()).empty());
}

}  // namespace
}  // namespace ombrel::storage
