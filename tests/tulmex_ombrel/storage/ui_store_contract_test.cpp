// The UI store's contract, run against every back end of store_backends().
#include <gtest/gtest.h>

#include "run_task.hpp"
#include "store_backends.hpp"

namespace ombrel::storage {
namespace {

using testing::run;
using testing::StoreBackend;
using Keys = std::vector<std::string>;
using Stats = std::vector<std::pair<std::string, std::int64_t>>;

// Copies the statistics into a vector of pairs, so one comparison checks the names, the numbers
// and the order in which iteration yields them.
Stats stats_of(UIStoreStorage& s) {
    const StorageStats stats = run(s.get_storage_stats());
    return {stats.begin(), stats.end()};
}

class UIStoreContract : public ::testing::TestWithParam<StoreBackend> {
  protected:
    // GoogleTest builds a new fixture object for each test and parameter, so this initializer
    // gives every test its own back end from make().
    std::unique_ptr<testing::StoreFixture> fixture = GetParam().make();
    // Asks the fixture at each call instead of keeping a reference, so a call after reopen()
    // reaches whatever store the fixture holds by then.
    UIStoreStorage& store() { return fixture->ui_store(); }
};

TEST_P(UIStoreContract, SizeCountsCodePointsNotBytes) {
    // The quotes count too: the escaped letter is 1 + 6 + 1 = 8 code points, and the third text is
    // 6 bytes but 3 code points; counting UTF-16 units would give 4.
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
        // Without this, each case after the first would replace the text under "k" instead of
        // inserting it.
        run(store().clear_all());
        run(store().store_ui_data("k", c.text));
        // The empty text still makes an entry: total_entries is 1 while its size adds 0.
        EXPECT_EQ(stats_of(store()), (Stats{{"total_entries", 1}, {"total_size_bytes", c.size}}))
            << c.text;
    }
}

TEST_P(UIStoreContract, KeepsTextUncheckedAndInFirstStoredOrder) {
    auto& s = store();
    EXPECT_EQ(stats_of(s), (Stats{{"total_entries", 0}, {"total_size_bytes", 0}}));
    run(s.store_ui_data("b", "not json {"));
    run(s.store_ui_data("a", "1"));
    // Replacing a text leaves the key in its first place, so "b" stays ahead of "a" below.
    run(s.store_ui_data("b", "2"));
    EXPECT_EQ(run(s.list_ui_keys()), (Keys{"b", "a"}));
    EXPECT_EQ(run(s.get_ui_data("b")), "2");
    EXPECT_EQ(run(s.get_ui_data("missing")), std::nullopt);
    EXPECT_EQ(run(s.get_ui_data("B")), std::nullopt);  // keys are case-sensitive
    EXPECT_FALSE(run(s.delete_ui_data("missing")));
    EXPECT_TRUE(run(s.delete_ui_data("b")));
    EXPECT_FALSE(run(s.delete_ui_data("b")));
    // The delete gave up the place of "b", so this store counts as a first one and puts it after
    // "a".
    run(s.store_ui_data("b", "3"));
    EXPECT_EQ(run(s.list_ui_keys()), (Keys{"a", "b"}));
    // One code point each for "1" and "3"; the replaced and deleted texts of "b" no longer count.
    EXPECT_EQ(stats_of(s), (Stats{{"total_entries", 2}, {"total_size_bytes", 2}}));
    run(s.clear_all());
    EXPECT_TRUE(run(s.list_ui_keys()).empty());
    EXPECT_EQ(run(s.get_ui_data("a")), std::nullopt);
}

// Keys and texts that look like SQL, or hold what SQL text treats specially, are data.
TEST_P(UIStoreContract, SqlLookingKeysAndTextsAreStoredVerbatim) {
    // The length is passed because the constructor from a C string alone would stop at the NUL and
    // keep just "a".
    const std::string nul_inside("a\0b", 3);
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"'; DROP TABLE ui_store; --", "{\"q\": \"' OR '1'='1\"}"},
        {"key\" OR \"\"=\"", "'); DELETE FROM ui_store; --"},
        {"%_*?", "SELECT * FROM ui_store WHERE key LIKE '%'"},
        {"\xC3\xA9t\xC3\xA9", "\"\\u0000\""},
        {"nul", nul_inside},
        {"  spaced  ", "  "},
        {"\xE2\x80\xAE\xE2\x80\xA8\xE2\x80\x8B", "\"\xEF\xBB\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF\""},
        {"e\xCC\x81 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x94\xAC", "\"\\u202e \\ud83d\\udc69\""},
        {"tab\tnewline\nreturn\r", "[\"\\t\", \"\x01\"]"},
    };
    auto& s = store();
    for (const auto& [key, text] : entries) run(s.store_ui_data(key, text));
    // Collected in the order of storing, which is the order the listing must give back.
    Keys keys;
    for (const auto& [key, text] : entries) {
        keys.push_back(key);
        EXPECT_EQ(run(s.get_ui_data(key)), text) << key;
    }
    EXPECT_EQ(run(s.list_ui_keys()), keys);
    // One stored key is "%_*?" and a pattern "%" would match any key, so an empty result shows
    // that look-up is by equality.
    EXPECT_EQ(run(s.get_ui_data("%")), std::nullopt);  // no pattern matching in look-ups
    EXPECT_TRUE(run(s.delete_ui_data("'; DROP TABLE ui_store; --")));
    EXPECT_EQ(run(s.list_ui_keys()).size(), entries.size() - 1);
}

TEST_P(UIStoreContract, EntriesAndTheirOrderOutliveAReopen) {
    // Sets up an order that neither sorting by key nor sorting by last write would give: "z" comes
    // first, "y" second, and "z" is written again at the end.
    run(store().store_ui_data("z", "\"last\""));
    run(store().store_ui_data("y", "{}"));
    run(store().store_ui_data("gone", "0"));
    run(store().delete_ui_data("gone"));
    run(store().store_ui_data("z", "\"replaced\""));
    // reopen() returns false for a back end that does not persist; GTEST_SKIP then leaves the
    // test, so nothing below runs for it.
    if (!fixture->reopen()) GTEST_SKIP() << "keeps nothing beyond its objects";
    EXPECT_EQ(run(store().list_ui_keys()), (Keys{"z", "y"}));
    EXPECT_EQ(run(store().get_ui_data("z")), "\"replaced\"");
    // "replaced" with its two quotes is 10 code points and {} is 2, which makes 12.
    EXPECT_EQ(stats_of(store()), (Stats{{"total_entries", 2}, {"total_size_bytes", 12}}));
    // The order goes on where it was: a key new after the reopen comes last.
    run(store().store_ui_data("gone", "1"));
    EXPECT_EQ(run(store().list_ui_keys()), (Keys{"z", "y", "gone"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, UIStoreContract, ::testing::ValuesIn(testing::store_backends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ombrel::storage
