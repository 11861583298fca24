#pragma once
// Declarative validation of a request against its route: path and query parameters and the JSON
// body. Failures are collected as record::FieldError entries (loc like ["query", "group"]) so the
// application can answer them all at once with 422.
#include <optional>
#include <string_view>
#include <vector>

#include "platform/http/request.hpp"
#include "platform/http/route.hpp"
#include "platform/record/record.hpp"

namespace ombrel::http {

// Deepest nesting accepted in a JSON body; deeper bodies are refused as invalid JSON.
inline constexpr std::size_t MAX_BODY_DEPTH = 64;

// Converts one parameter's text; nothing and an error entry when it does not parse.
std::optional<boost::json::value> convert_parameter(const ParamDecl& decl, std::string_view text,
                                                    std::vector<record::FieldError>& errors);

// Fills req.params from req.path_params and req.query after the route's declarations.
void bind_parameters(const Route& route, Request& req, std::vector<record::FieldError>& errors);

// Parses req.body and validates it into req.body_record when the route declares a body record.
// A missing body is ["body"] "missing"; text that is not JSON is ["body", <offset>] "json_invalid";
// a number too large for a double is refused at its member, e.g. ["body", "config", "threshold"]
// "float_parsing_size", and the record is then not validated.
void bind_body(const Route& route, Request& req, std::vector<record::FieldError>& errors);

}  // namespace ombrel::http
