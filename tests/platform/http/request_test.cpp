/*
 * Feeds request targets to parse_target and checks the path, raw query and decoded pairs it writes
 * into a Request, or that it returns false for targets it must refuse.
 */
#include "platform/http/request.hpp"

#include <gtest/gtest.h>

namespace ombrel::http {
namespace {

TEST(ParseTarget, SplitsAndDecodesOriginAndAbsoluteForms) {
    using Query = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* target;
        const char* path;
        const char* query_string;
        // An ordered list, so the comparison covers order and repeated keys: tags appears twice,
        // b+c decodes to "b c", and x without an equals sign gets an empty value. A bare question
        // mark yields one empty pair, not an empty list.
        Query query;
    } cases[] = {
        {"/items/a%20b", "/items/a b", "", {}},
        {"/items/?tags=a&tags=b+c&x",
         "/items/",
         "tags=a&tags=b+c&x",
         {{"tags", "a"}, {"tags", "b c"}, {"x", ""}}},
        {"/items/?", "/items/", "", {{"", ""}}},
        {"http://x/items/?limit=2", "/items/", "limit=2", {{"limit", "2"}}},
    };
    for (const auto& c : cases) {
        Request req;
        // Ends the test on failure, since the fields compared below are meaningful only after a
        // successful parse.
        ASSERT_TRUE(parse_target(req, c.target)) << c.target;
        EXPECT_EQ(req.path, c.path) << c.target;
        EXPECT_EQ(req.query_string, c.query_string) << c.target;
        EXPECT_EQ(req.query, c.query) << c.target;
    }
}

TEST(ParseTarget, RefusesTargetsOfNeitherForm) {
    // A fragment after an empty query once made the query reader run past the target.
    const char* const refused[] = {
        "items",
        "",
        "http://x",
        "/items/?#f",
        "http://x/items/?#imit/opi.json=2on=2",
        "/items#f",
        "/items/?a=1#f",
    };
    for (const char* target : refused) {
        Request req;
        EXPECT_FALSE(parse_target(req, target)) << target;
    }
}

}  // namespace
}  // namespace ombrel::http
