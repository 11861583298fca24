#pragma once
// The OpenAPI 3.1 document of an application, generated from its declared routes and records.
#include <boost/json/object.hpp>
#include <deque>
#include <string>

#include "platform/http/route.hpp"

namespace ombrel::http {

struct AppInfo;

inline constexpr std::string_view SCHEMA_REF_PREFIX = "#/components/schemas/";

// info (title, description, version), paths with one operation per route that is included in the
// schema (operationId unique, summary, description, tags, parameters, requestBody, responses with
// 422 where the route validates anything) and components.schemas from the records, including
// HTTPValidationError and ValidationError.
boost::json::object build_openapi(const AppInfo& info, const std::deque<Route>& routes);

// "list_nodes" + "/noderegistry/{node_type}" + "get" -> "list_nodes_noderegistry__node_type__get".
std::string operation_id(const Route& route);

}  // namespace ombrel::http
