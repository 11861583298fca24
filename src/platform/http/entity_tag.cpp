// Strong entity tags and the If-None-Match comparison.
#include "platform/http/entity_tag.hpp"

#include <strings.h>

namespace ombrel::http {

namespace {

bool is_if_none_match(std::string_view name) {
    constexpr std::string_view kName = "If-None-Match";
    return name.size() == kName.size() &&
           ::strncasecmp(name.data(), kName.data(), name.size()) == 0;
}

void skip_separators(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == ','))
        s.remove_prefix(1);
}

// True when some entry of one field's list matches; stops at the first malformed entry.
bool list_matches(std::string_view list, std::string_view opaque) {
    skip_separators(list);
    while (!list.empty() && (list.back() == ' ' || list.back() == '\t')) list.remove_suffix(1);
    if (list == "*") return true;
    while (!list.empty()) {
        if (list.starts_with("W/")) list.remove_prefix(2);
        if (list.empty() || list.front() != '"') return false;
        const auto close = list.find('"', 1);
        if (close == std::string_view::npos) return false;
        if (list.substr(1, close - 1) == opaque) return true;
        list.remove_prefix(close + 1);
        if (!list.empty() && list.front() != ',' && list.front() != ' ' && list.front() != '\t')
            return false;
        skip_separators(list);
    }
    return false;
}

}  // namespace

std::string strong_etag(std::string_view opaque) {
    std::string tag;
    tag.reserve(opaque.size() + 2);
    tag += '"';
    tag += opaque;
    tag += '"';
    return tag;
}

bool not_modified(const Headers& request_headers, std::string_view etag) {
    // The opaque part of our own tag, without its quotes.
    const std::string_view opaque = etag.substr(1, etag.size() - 2);
    for (const auto& [name, value] : request_headers)
        if (is_if_none_match(name) && list_matches(value, opaque)) return true;
    return false;
}

}  // namespace ombrel::http
