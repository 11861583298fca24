// Binding and validating path, query and body parameters of a request.
#include "platform/http/params.hpp"

#include <strings.h>
#include <algorithm>
#include <boost/json/stream_parser.hpp>
#include <charconv>
#include <cmath>

#include "platform/support/trim.hpp"

namespace ombrel::http {

namespace {

using Loc = std::vector<std::variant<std::string, std::int64_t>>;

// Turns the text of a request into checked JSON values and gathers the failures instead of
// stopping at the first. bind_parameters fills req.params from the path and the query by way of
// convert_parameter, while bind_body parses req.body and hands the value to the route's record.
// Both append to the caller's error list and return normally, so that list has to be looked at
// before the results are used. An enumeration parameter declared without its enumeration is a
// mistake in the route, not in the request, and throws.
std::string_view location_name(ParamLocation l) {
    return l == ParamLocation::PATH ? "path" : "query";
}

// Only records the failure, under the parameter's place and name; the caller still has to leave
// its value out.
void fail(const ParamDecl& decl, std::string msg, std::string type,
          std::vector<record::FieldError>& errors) {
    errors.push_back({Loc{std::string(location_name(decl.location)), decl.name}, std::move(msg),
                      std::move(type)});
}

// The whole text between blanks must be the number: " 12 " and "+12" give 12, while "12a", "1.0",
// an empty text and values outside 64 bits give nothing.
std::optional<std::int64_t> parse_integer(std::string_view text) {
    text = support::trim_blanks(text);
    // std::from_chars takes a leading minus but no plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // std::from_chars stops at the first foreign character without an error, so "12a" would pass
    // as 12 without the check of `end`.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Works like parse_integer. It also lets "inf" and "nan" through, which std::from_chars accepts;
// convert_parameter turns those away. "1e400" is out of range and gives nothing.
std::optional<double> parse_number(std::string_view text) {
    text = support::trim_blanks(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<bool> parse_boolean(std::string_view text) {
    static constexpr std::string_view yes[] = {"true", "1", "yes", "on"};
    static constexpr std::string_view no[] = {"false", "0", "no", "off"};
    text = support::trim_blanks(text);
    // The sizes are compared first because a string_view has no terminator to stop strncasecmp,
    // and so that "tr" does not match "true".
    auto is = [&](std::string_view w) {
        return w.size() == text.size() && ::strncasecmp(w.data(), text.data(), w.size()) == 0;
    };
    if (std::any_of(std::begin(yes), std::end(yes), is)) return true;
    if (std::any_of(std::begin(no), std::end(no), is)) return false;
    return std::nullopt;
}

// Numbers beyond the range of a double parse to an infinity (the parser takes no NaN or Infinity
// literals, so an infinity can come from nothing else). One entry per such number, at its member.
void refuse_overflowing_numbers(const boost::json::value& v, Loc& loc,
                                std::vector<record::FieldError>& errors) {
    // `loc` is one path shared by the whole walk: extended before each descent, cut back after it,
    // and copied into an entry. In {"a": [1, 1e999]} the entry lies at ["body", "a", 1]. The other
    // kinds hold no floating-point value and no members, so they are passed over.
    switch (v.kind()) {
        case boost::json::kind::double_:
            if (!std::isfinite(v.get_double()))
                errors.push_back(
                    {loc, "Unable to parse input as a number, exceeded the range of a 64-bit float",
                     "float_parsing_size"});
            break;
        case boost::json::kind::array: {
            const auto& items = v.get_array();
            for (std::size_t i = 0; i < items.size(); ++i) {
                loc.emplace_back(static_cast<std::int64_t>(i));
                refuse_overflowing_numbers(items[i], loc, errors);
                loc.pop_back();
            }
            break;
        }
        case boost::json::kind::object:
            for (const auto& member : v.get_object()) {
                loc.emplace_back(std::string(member.key()));
                refuse_overflowing_numbers(member.value(), loc, errors);
                loc.pop_back();
            }
            break;
        default:
            break;
    }
}

// Three values read "Input should be 'a', 'b' or 'c'"; a single one gets no joining word.
std::string enum_message(const record::EnumType& e) {
    std::string msg = "Input should be ";
    for (std::size_t i = 0; i < e.values.size(); ++i) {
        if (i > 0) msg += i + 1 == e.values.size() ? " or " : ", ";
        msg += "'" + e.values[i] + "'";
    }
    return msg;
}

}  // namespace

std::optional<boost::json::value> convert_parameter(const ParamDecl& decl, std::string_view text,
                                                    std::vector<record::FieldError>& errors) {
    switch (decl.type) {
        case ParamType::STRING:
        // For a list this converts one element, taken as it is; bind_parameters builds the array
        // itself.
        case ParamType::STRING_LIST:
            return boost::json::value(boost::json::string(text));
        case ParamType::INTEGER:
            if (auto v = parse_integer(text)) return boost::json::value(*v);
            fail(decl, "Input should be a valid integer, unable to parse string as an integer",
                 "int_parsing", errors);
            return std::nullopt;
        case ParamType::NUMBER:
            // Infinities and NaN have no form in JSON, so they count as text that does not parse.
            if (auto v = parse_number(text); v && std::isfinite(*v)) return boost::json::value(*v);
            fail(decl, "Input should be a valid number, unable to parse string as a number",
                 "float_parsing", errors);
            return std::nullopt;
        case ParamType::BOOLEAN:
            if (auto v = parse_boolean(text)) return boost::json::value(*v);
            fail(decl, "Input should be a valid boolean, unable to interpret input", "bool_parsing",
                 errors);
            return std::nullopt;
        case ParamType::ENUMERATION: {
            if (!decl.enum_type)
                throw ValueError("Parameter '" + decl.name + "' has no enumeration");
            const auto& values = decl.enum_type->values;
            // Compared exactly: unlike booleans and numbers, the text is not trimmed, and case
            // matters.
            if (std::find(values.begin(), values.end(), text) != values.end())
                return boost::json::value(boost::json::string(text));
            fail(decl, enum_message(*decl.enum_type), "enum", errors);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void bind_parameters(const Route& route, Request& req, std::vector<record::FieldError>& errors) {
    req.params.clear();
    // Undeclared path parameters are strings.
    for (const auto& [name, value] : req.path_params) req.params[name] = value;
    for (const ParamDecl& decl : route.params) {
        if (decl.location == ParamLocation::PATH) {
            // A declared path parameter has to be among the path's values; its default and its
            // `required` flag are not consulted.
            auto it = req.path_params.find(decl.name);
            if (it == req.path_params.end()) {
                fail(decl, "Field required", "missing", errors);
            } else if (auto v = convert_parameter(decl, it->second, errors)) {
                req.params[decl.name] = std::move(*v);
            }
            continue;
        }
        auto values = req.query_values(decl.name);
        if (values.empty()) {
            // The default is stored as declared, without conversion or checks. An optional
            // parameter without one gets no entry, which has_param reports as false. "?n=" does
            // not come here: it has a value, the empty text.
            if (decl.default_value)
                req.params[decl.name] = *decl.default_value;
            else if (decl.required)
                fail(decl, "Field required", "missing", errors);
            continue;
        }
        // "?tag=a&tag=b" gives ["a", "b"], and a single occurrence still gives a list.
        if (decl.type == ParamType::STRING_LIST) {
            boost::json::array list;
            for (auto& v : values) list.emplace_back(v);
            req.params[decl.name] = std::move(list);
        } else if (auto v = convert_parameter(decl, values.back(), errors)) {
            // A single-valued parameter given several times takes its last value.
            req.params[decl.name] = std::move(*v);
        }
    }
}

void bind_body(const Route& route, Request& req, std::vector<record::FieldError>& errors) {
    if (!route.body) return;
    // Only a body of no bytes counts as missing; one made of blanks goes to the parser and is
    // refused as invalid JSON.
    if (req.body.empty()) {
        errors.push_back({Loc{std::string("body")}, "Field required", "missing"});
        return;
    }
    boost::json::parse_options options;
    options.max_depth = MAX_BODY_DEPTH;
    boost::json::stream_parser parser({}, options);
    boost::system::error_code ec;
    const std::string_view text = req.body;
    // Returns how many characters were consumed, which is the reported offset if parsing fails
    // here.
    std::size_t used = parser.write_some(text.data(), text.size(), ec);
    std::size_t offset = used;
    if (!ec && used < text.size()) {
        // A complete value followed by more than blanks.
        auto rest = support::trim_blanks(text.substr(used));
        if (!rest.empty()) {
            ec = boost::json::error::extra_data;
            // The remainder has to be a view into the same text for this subtraction to hold: in
            // "{} x" the offset is 3.
            offset = static_cast<std::size_t>(rest.data() - text.data());
        }
    }
    if (!ec) {
        // Only finish can tell that the text ended inside a value: "[1," passes write_some and
        // fails here, with the offset 3. A bare number such as 12 also becomes complete only now.
        parser.finish(ec);
        if (ec) offset = text.size();
    }
    if (ec) {
        errors.push_back({Loc{std::string("body"), static_cast<std::int64_t>(offset)},
                          "JSON decode error", "json_invalid"});
        return;
    }
    boost::json::value json = parser.release();
    // Nesting is bounded by MAX_BODY_DEPTH, so the walk's recursion is too.
    Loc loc{std::string("body")};
    const std::size_t errors_before = errors.size();
    refuse_overflowing_numbers(json, loc, errors);
    // The count is compared, not emptiness, since the list may already hold the caller's parameter
    // errors, and those should not keep the body from being validated.
    if (errors.size() != errors_before) return;
    req.body_record = route.body->try_validate(json, errors, Loc{std::string("body")});
}

}  // namespace ombrel::http
