// Path-template matching and route lookup by path and method.
#include "platform/http/router.hpp"

#include <algorithm>

namespace ombrel::http {

PathTemplate::PathTemplate(std::string_view text) {
    if (text.empty() || text.front() != '/')
        throw ValueError("A path template starts with '/': '" + std::string(text) + "'");
    for (std::string_view seg : split_path(text)) {
        // Only a whole segment can be a parameter: "{id}" is one, while "{id}.json" falls to the
        // other branch and throws. The size test keeps a lone "{" from making the length below
        // wrap around.
        if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
            std::string name(seg.substr(1, seg.size() - 2));
            if (name.empty() || name.find_first_of("{}") != std::string::npos)
                throw ValueError("Bad parameter in path template '" + std::string(text) + "'");
            names_.push_back(name);
            segments_.push_back({std::move(name), true});
        } else {
            if (seg.find_first_of("{}") != std::string_view::npos)
                throw ValueError("Bad parameter in path template '" + std::string(text) + "'");
            segments_.push_back({std::string(seg), false});
        }
    }
}

std::optional<std::map<std::string, std::string, std::less<>>> PathTemplate::match(
    const std::vector<std::string_view>& segments) const {
    // Equal counts make the indexing below valid. They also keep "/a/", split into "a" and "",
    // from fitting the template "/a".
    if (segments.size() != segments_.size()) return std::nullopt;
    std::map<std::string, std::string, std::less<>> params;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments_[i];
        if (s.parameter) {
            if (segments[i].empty()) return std::nullopt;
            // If a template uses a name twice, emplace keeps the first value.
            params.emplace(s.text, std::string(segments[i]));
        } else if (segments[i] != s.text) {
            return std::nullopt;
        }
    }
    return params;
}

// The result has at least one element: both "" and "/" give one empty segment.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

void Router::add(Route route) {
    // templates_[i] belongs to routes_[i], so both must grow together. The template comes first: a
    // malformed path throws before either container changes, and route.path is read before the
    // route is moved away.
    templates_.emplace_back(route.path);
    routes_.push_back(std::move(route));
}

RouteMatch Router::find(std::string_view method, std::string_view path) const {
    RouteMatch result;
    const auto segments = split_path(path);
    auto allow = [&](const std::string& m) {
        auto& list = result.allowed_methods;
        if (std::find(list.begin(), list.end(), m) == list.end()) list.push_back(m);
    };
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        auto params = templates_[i].match(segments);
        if (!params) continue;
        const Route& r = routes_[i];
        // Registration order decides here too: a GET route takes HEAD ahead of a HEAD route added
        // after it.
        if (r.method == method || (method == "HEAD" && r.method == "GET")) {
            result.route = &r;
            result.path_params = std::move(*params);
            // Earlier routes with this path but another method may have left entries.
            result.allowed_methods.clear();
            return result;
        }
        // The search goes on, since a later route may still fit. With POST and then GET on one
        // path, a PUT collects POST, GET, HEAD.
        allow(r.method);
        if (r.method == "GET") allow("HEAD");
    }
    // The route is null here; an empty allowed_methods means that no template fits the path.
    return result;
}

bool Router::knows_path(std::string_view path) const {
    const auto segments = split_path(path);
    return std::any_of(templates_.begin(), templates_.end(),
                       [&](const PathTemplate& t) { return t.match(segments).has_value(); });
}

}  // namespace ombrel::http
