#pragma once
// Regular-expression checks for tests, compiled once (ombrel_test_match): <regex> adds seconds
// of compile time to every unit that instantiates it, so test sources call these instead.
//
//   auto m = match_whole(id, "workflow_([1-9][0-9]*)");
//   ASSERT_TRUE(m) << id;
//   EXPECT_GE(std::stoll((*m)[1]), before);
//
// Patterns use std::regex's default (ECMAScript) syntax and are compiled at each call; a group
// that took no part in the match is an empty string.
#include <optional>
#include <string>
#include <vector>

namespace ombrel::testing {

// The whole match first, then each group.
using MatchGroups = std::vector<std::string>;

// The groups when `pattern` matches all of `text`; nothing otherwise.
std::optional<MatchGroups> match_whole(const std::string& text, const std::string& pattern);

// The groups of the first place in `text` that `pattern` matches; nothing when there is none.
std::optional<MatchGroups> search_first(const std::string& text, const std::string& pattern);

}  // namespace ombrel::testing
