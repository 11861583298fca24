/*
 * Checks a map that keeps insertion order: where keys stand after replacing, erasing and inserting
 * again, how text keys are found, what a missing key raises, and that order counts in equality.
 */
#include "platform/support/ordered_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {
namespace {

using Map = OrderedMap<std::string, int>;

// Reads the order by iterating, which gives an independent result to compare keys() with.
std::vector<std::string> keys_in_order(const Map& m) {
    std::vector<std::string> out;
    for (const auto& [key, value] : m) out.push_back(key);
    return out;
}

TEST(OrderedMap, ReplacingKeepsThePlaceAndReinsertingMovesToTheEnd) {
    Map m{{"b", 1}, {"a", 2}, {"c", 3}};
    // Assigning to a present key changes only its value, so b stays first.
    m.insert_or_assign("b", 10);
    EXPECT_EQ(keys_in_order(m), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(m.at("b"), 10);

    // Erasing from the middle leaves every later key findable at its new position.
    EXPECT_TRUE(m.erase("a"));
    // A second erase finds nothing and says so by returning false.
    EXPECT_FALSE(m.erase("a"));
    EXPECT_EQ(m.at("c"), 3);
    EXPECT_EQ(m.at("b"), 10);
    // Once erased, a counts as new and goes to the end.
    m.insert_or_assign("a", 4);
    EXPECT_EQ(keys_in_order(m), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(m.keys(), keys_in_order(m));
    EXPECT_EQ(m.at("a"), 4);
}

TEST(OrderedMap, StringKeysAreFoundByAnyStringLikeKey) {
    Map m{{"key", 1}};
    const std::string owned = "key";
    // find returns a pointer, null when the key is absent, and accepts views and literals as well
    // as strings.
    EXPECT_NE(m.find(std::string_view("key")), nullptr);
    EXPECT_NE(m.find("key"), nullptr);
    EXPECT_NE(m.find(owned), nullptr);
    EXPECT_TRUE(m.contains(std::string_view("key")));
    // Exact comparison: a prefix, a longer text or another case is another key.
    for (std::string_view other : {"ke", "keys", "Key", ""}) EXPECT_EQ(m.find(other), nullptr);
}

TEST(OrderedMap, AMissingKeyIsAValueErrorNamingIt) {
    const Map m{{"present", 1}};
    try {
        (void)m.at(std::string_view("absent"));
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Key 'absent' not found");
    }
    // Keys that are not text work too; here only the error's type is checked, not its message.
    const OrderedMap<std::int64_t, int> by_id{{7, 1}};
    EXPECT_EQ(by_id.at(7), 1);
    EXPECT_THROW((void)by_id.at(8), ValueError);
}

TEST(OrderedMap, EqualityFollowsTheOrder) {
    EXPECT_EQ((Map{{"a", 1}, {"b", 2}}), (Map{{"a", 1}, {"b", 2}}));
    EXPECT_NE((Map{{"a", 1}, {"b", 2}}), (Map{{"b", 2}, {"a", 1}}));
    EXPECT_NE((Map{{"a", 1}}), (Map{{"a", 2}}));
}

}  // namespace
}  // namespace ombrel
