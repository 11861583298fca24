#pragma once
// One request as the handlers see it: decoded path and query, headers, body and the values of
// the route's declared parameters, already validated.
#include <boost/json/object.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/response.hpp"
#include "platform/record/record.hpp"

namespace ombrel::http {

struct Request {
    std::string method;                                      // as sent, e.g. "GET"
    std::string target;                                      // the request target as sent
    std::string raw_path;                                    // percent-encoded, as sent
    std::string path;                                        // percent-decoded
    std::string query_string;                                // as sent, without '?'
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    Headers headers;
    std::string body;
    std::string client_address;  // "host:port"

    // Filled by the router: the template's segments by name, decoded.
    std::map<std::string, std::string, std::less<>> path_params;
    // Declared parameters after validation, by name: strings, integers, numbers, booleans,
    // arrays of strings; defaults filled in, absent optional ones left out.
    boost::json::object params;
    // The validated body when the route declares a body record.
    std::optional<record::Record> body_record;

    const std::string* header(std::string_view name) const { return find_header(headers, name); }
    // Every value of a query parameter, in order.
    std::vector<std::string> query_values(std::string_view name) const;

    // Typed access to declared parameters. Each throws ValueError when the parameter has no value
    // (a mistake in the route, since validation already ran) or holds another type.
    bool has_param(std::string_view name) const;
    const std::string& path_param(std::string_view name) const;
    std::string param_string(std::string_view name) const;
    std::optional<std::string> optional_string(std::string_view name) const;
    std::int64_t param_int(std::string_view name) const;
    double param_double(std::string_view name) const;
    bool param_bool(std::string_view name) const;
    std::vector<std::string> param_list(std::string_view name) const;
};

// Splits and decodes a request target ("/a%20b?x=1&y") into raw_path, path, query_string and
// query ('+' in the query is a blank). False when the target is not a valid origin or absolute
// form.
bool parse_target(Request& req, std::string_view target);

}  // namespace ombrel::http
