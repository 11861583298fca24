#pragma once
// One column's parameter: a design variable (usually bounded) or an evaluation, which may be
// flagged as an objective, a constraint, or both.
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/support/class_info.hpp"
#include "platform/support/enum_names.hpp"

namespace ombrel::models {

enum class ParameterType { DESIGN_VARIABLE, EVALUATION };

inline constexpr auto parameter_type_names = support::enum_names<ParameterType>({
    {ParameterType::DESIGN_VARIABLE, "design_variable"},
    {ParameterType::EVALUATION, "evaluation"},
});
inline std::string_view to_string(ParameterType type) {
    return parameter_type_names.name(type);
}

// The inverse of to_string; throws ValueError "'<text>' is not a valid ParameterType".
ParameterType parse_parameter_type(std::string_view text);

struct Parameter {
    std::optional<std::int64_t> tulmex_dbid{};  // id in the design tool's database, if from there
    std::string name{};
    ParameterType type = ParameterType::DESIGN_VARIABLE;
    std::optional<double> lower_bound{};
    std::optional<double> upper_bound{};
    std::optional<std::string> unit{};
    std::optional<std::string> description{};
    bool is_objective = false;
    bool is_constraint = false;
    boost::json::object metadata{};

    // "span [0.5, 2.0] (design_variable)", "drag (evaluation)": bounds only for a design
    // variable that has both of them.
    std::string text_form() const;

    // The record form: every field in declaration order, absent optionals as null.
    boost::json::object to_json() const;

    // The class that node values of this kind report.
    static const ClassInfo& static_class_info();
};

}  // namespace ombrel::models
