// Path templates of routes and their matching. The input is a template, a line break and a
// request path.
//
// Checked: a template either compiles or is refused with ValueError; a match has one value per
// parameter name, none empty, and when the names are distinct, putting the values back into the
// template gives the path; the router matches a path exactly when its template does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/http/router.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ombrel::http;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    if (newline == input.npos) return 0;
    const std::string_view text = input.substr(0, newline);
    const std::string_view path = input.substr(newline + 1);

    std::optional<PathTemplate> compiled;
    try {
        compiled.emplace(text);
    } catch (const ombrel::ValueError&) {
        return 0;
    }
    const auto segments = split_path(path);
    const auto params = compiled->match(segments);

    Router router;
    router.add({.method = "GET", .path = std::string(text), .operation = "fuzzed"});
    const RouteMatch found = router.find("GET", path);
    if ((found.route != nullptr) != params.has_value()) std::abort();
    if (!params) return 0;
    if (found.path_params != *params) std::abort();

    const auto& names = compiled->parameter_names();
    const std::set<std::string> distinct(names.begin(), names.end());
    if (params->size() != distinct.size()) std::abort();
    for (const auto& [name, value] : *params)
        if (value.empty() || !distinct.count(name)) std::abort();
    if (distinct.size() != names.size()) return 0;

    std::string rebuilt;
    for (std::string_view seg : split_path(text)) {
        rebuilt += '/';
        const bool parameter = seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
        rebuilt +=
            parameter ? params->at(std::string(seg.substr(1, seg.size() - 2))) : std::string(seg);
    }
    std::string_view expected = path;
    if (!expected.starts_with('/')) rebuilt.erase(0, 1);
    if (rebuilt != expected) std::abort();
    return 0;
}
