// Route groups and operation summaries.
#include "platform/http/route.hpp"

#include <algorithm>

namespace ombrel::http {

std::string operation_summary(std::string_view operation) {
    return record::field_title(operation);
}

RouteGroup::RouteGroup(std::string prefix, std::string tag, FailureTable failures)
    : prefix_(std::move(prefix)), tag_(std::move(tag)), failures_(std::move(failures)) {}

RouteGroup& RouteGroup::add(Route route) {
    // Plain joining, with no slash added or dropped: "/api" and "/{id}" give "/api/{id}".
    route.path = prefix_ + route.path;
    // A tag the route already lists stays where it is and is not doubled.
    if (!tag_.empty() && std::find(route.tags.begin(), route.tags.end(), tag_) == route.tags.end())
        route.tags.insert(route.tags.begin(), tag_);
    route.failures.insert(route.failures.begin(), failures_.begin(), failures_.end());
    // Growing the vector may move the routes, so references taken through routes() end here.
    routes_.push_back(std::move(route));
    return *this;
}

}  // namespace ombrel::http
