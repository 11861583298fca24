// The parameter record, its text form and the parameter-type names.
#include "tulmex_ombrel/models/parameter.hpp"

#include "platform/json/float_text.hpp"
#include "platform/support/error.hpp"

namespace ombrel::models {

// Converts parameter types and whole parameters to and from text. Parsing uses the same name table
// as to_string, so the two directions cannot drift apart, and an unlisted name throws instead of
// falling back to a default. A parameter itself is rendered either as a short label or as a full
// JSON record.
ParameterType parse_parameter_type(std::string_view text) {
    if (auto type = parameter_type_names.parse(text)) return *type;
    throw ValueError("'" + std::string(text) + "' is not a valid ParameterType");
}

std::string Parameter::text_form() const {
    std::string out = name;
    // Tests whether the bounds are present, not their values, so a bound of 0.0 is still shown,
    // while a variable with just one bound gets no brackets.
    if (type == ParameterType::DESIGN_VARIABLE && lower_bound && upper_bound) {
        out += " [";
        json::append_double(out, *lower_bound);
        out += ", ";
        json::append_double(out, *upper_bound);
        out += ']';
    }
    out += " (";
    out += to_string(type);
    out += ')';
    return out;
}

boost::json::object Parameter::to_json() const {
    auto opt_double = [](const std::optional<double>& d) -> boost::json::value {
        return d ? boost::json::value(*d) : boost::json::value(nullptr);
    };
    auto opt_string = [](const std::optional<std::string>& s) -> boost::json::value {
        return s ? boost::json::value(*s) : boost::json::value(nullptr);
    };
    boost::json::object o;
    o.reserve(10);
    // An absent id is written as null, not left out, so the record has the same ten keys for every
    // parameter.
    o.emplace("tulmex_dbid", tulmex_dbid ? boost::json::value(*tulmex_dbid) : nullptr);
    o.emplace("name", name);
    o.emplace("type", to_string(type));
    o.emplace("lower_bound", opt_double(lower_bound));
    o.emplace("upper_bound", opt_double(upper_bound));
    o.emplace("unit", opt_string(unit));
    o.emplace("description", opt_string(description));
    o.emplace("is_objective", is_objective);
    o.emplace("is_constraint", is_constraint);
    o.emplace("metadata", metadata);
    return o;
}

const ClassInfo& Parameter::static_class_info() {
    static const ClassInfo info("Parameter");
    return info;
}

}  // namespace ombrel::models
