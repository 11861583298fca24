#pragma once
// Matching a decoded path and a method against the routes in registration order.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/route.hpp"

namespace ombrel::http {

// A compiled path template: literal segments and {name} segments.
class PathTemplate {
  public:
    // Throws ValueError for a malformed template (no leading '/', an unclosed brace, an empty
    // name).
    explicit PathTemplate(std::string_view text);
    // The parameter values when `segments` fit the template; a parameter needs a non-empty segment.
    std::optional<std::map<std::string, std::string, std::less<>>> match(
        const std::vector<std::string_view>& segments) const;
    const std::vector<std::string>& parameter_names() const { return names_; }

  private:
    struct Segment {
        std::string text;
        bool parameter;
    };
    std::vector<Segment> segments_;
    std::vector<std::string> names_;
};

// "/a/b/" -> {"a", "b", ""}; the leading '/' is dropped. The views point into `path`.
std::vector<std::string_view> split_path(std::string_view path);

struct RouteMatch {
    const Route* route = nullptr;  // the first route whose path and method fit
    std::map<std::string, std::string, std::less<>> path_params;
    // When no route fits but some route has this path: every method the path serves, in
    // registration order, with HEAD after GET.
    std::vector<std::string> allowed_methods;
};

class Router {
  public:
    // Throws ValueError for a malformed path template.
    void add(Route route);
    const std::deque<Route>& routes() const { return routes_; }
    RouteMatch find(std::string_view method, std::string_view path) const;
    // True when some route has this path, whatever its method.
    bool knows_path(std::string_view path) const;

  private:
    std::deque<Route> routes_;  // a deque: matches point into it while routes are added
    std::vector<PathTemplate> templates_;
};

}  // namespace ombrel::http
