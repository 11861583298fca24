// Reading a request's parameters, and decoding its target into path and query.
#include "platform/http/request.hpp"

#include <boost/json/value_to.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace ombrel::http {

namespace {

// Gives typed access to the bound values of a request and splits its target into path and query.
// parse_target fills the path and query members; the param_ accessors read `params`, which has to
// be filled in between. Through this function they throw ValueError for an absent or null value,
// and they do so themselves for one of another type.
const boost::json::value& value_of(const Request& req, std::string_view name) {
    auto it = req.params.find(name);
    if (it == req.params.end() || it->value().is_null())
        throw ValueError("Parameter '" + std::string(name) + "' has no value");
    return it->value();
}

}  // namespace

// Keeps the order of the target, which callers rely on when they take the last value; no match
// gives an empty list.
std::vector<std::string> Request::query_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : query)
        if (key == name) out.push_back(value);
    return out;
}

// Null counts as absent, just as in value_of.
bool Request::has_param(std::string_view name) const {
    auto it = params.find(name);
    return it != params.end() && !it->value().is_null();
}

// The text before any conversion. The reference points into path_params and lasts only as long as
// that entry.
const std::string& Request::path_param(std::string_view name) const {
    auto it = path_params.find(name);
    if (it == path_params.end())
        throw ValueError("Path parameter '" + std::string(name) + "' is not in the route");
    return it->second;
}

std::string Request::param_string(std::string_view name) const {
    const auto& v = value_of(*this, name);
    if (!v.is_string()) throw ValueError("Parameter '" + std::string(name) + "' is not a string");
    return std::string(v.get_string());
}

std::optional<std::string> Request::optional_string(std::string_view name) const {
    // Only absence gives nothing; a value of another type still throws.
    if (!has_param(name)) return std::nullopt;
    return param_string(name);
}

std::int64_t Request::param_int(std::string_view name) const {
    const auto& v = value_of(*this, name);
    if (!v.is_int64()) throw ValueError("Parameter '" + std::string(name) + "' is not an integer");
    return v.get_int64();
}

double Request::param_double(std::string_view name) const {
    const auto& v = value_of(*this, name);
    // A number may be stored as an integer, for instance by a default of 5, and is widened here.
    if (v.is_int64()) return static_cast<double>(v.get_int64());
    if (!v.is_double()) throw ValueError("Parameter '" + std::string(name) + "' is not a number");
    return v.get_double();
}

bool Request::param_bool(std::string_view name) const {
    const auto& v = value_of(*this, name);
    if (!v.is_bool()) throw ValueError("Parameter '" + std::string(name) + "' is not a boolean");
    return v.get_bool();
}

std::vector<std::string> Request::param_list(std::string_view name) const {
    const auto& v = value_of(*this, name);
    if (!v.is_array()) throw ValueError("Parameter '" + std::string(name) + "' is not a list");
    return boost::json::value_to<std::vector<std::string>>(v);
}

bool parse_target(Request& req, std::string_view target) {
    req.target = std::string(target);
    auto parsed = boost::urls::parse_uri_reference(target);
    if (!parsed) return false;
    boost::urls::url_view u = *parsed;
    if (u.encoded_path().empty() || u.encoded_path().front() != '/') return false;
    // Neither form has a fragment; Boost.URL 1.81 also reads past the end of an empty query
    // that one follows.
    if (u.has_fragment()) return false;
    // The checks come first, so a refused target changes req.target alone. The raw path keeps its
    // escapes while the other is decoded: "/a%2Fb" becomes "/a/b".
    req.raw_path = std::string(u.encoded_path());
    req.path = u.path();
    req.query_string = std::string(u.encoded_query());
    req.query.clear();
    // Repeated keys each get an entry, and a key without "=" gets an empty value.
    for (auto param : u.params()) req.query.emplace_back(param.key, param.value);
    return true;
}

}  // namespace ombrel::http
