// The one unit of the tests that instantiates <regex>.
#include "text_match.hpp"

#include <regex>

namespace ombrel::testing {
namespace {

// Copies the texts, because the match holds iterators into the searched string. Index 0 is the
// whole match and index n is group n.
MatchGroups groups_of(const std::smatch& m) {
    MatchGroups out;
    out.reserve(m.size());
    for (const auto& group : m) out.push_back(group.str());
    return out;
}

}  // namespace

std::optional<MatchGroups> match_whole(const std::string& text, const std::string& pattern) {
    std::smatch m;
    // The pattern has to cover the text: "a" on "ab" gives nothing here, while search_first
    // returns {"a"}.
    if (!std::regex_match(text, m, std::regex(pattern))) return std::nullopt;
    return groups_of(m);
}

std::optional<MatchGroups> search_first(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
    return groups_of(m);
}

}  // namespace ombrel::testing
