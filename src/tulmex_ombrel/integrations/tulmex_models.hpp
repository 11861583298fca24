#pragma once
// The records in which the design tool's answers arrive. Reading is lenient where the tool may
// grow (members not listed here are ignored) and strict where the system relies on it (every
// listed member must be present with its JSON type; a string is never read as a number).
//
//   DesignsOfRun pool = DesignsOfRun::from_json(boost::json::parse(body));  // WireFormatError
#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/support/error.hpp"

namespace ombrel::integrations {

// A member that is missing or of the wrong JSON type. The text starts with the member's path,
// e.g. "designs[3].constraints[0].monitor: expected a number, got string".
class WireFormatError : public ValueError {
  public:
    using ValueError::ValueError;
};

// A JSON number as sent: integral numbers stay integers, others are 64-bit floats.
class Number {
  public:
    Number() = default;
    template <class T>
    requires std::is_integral_v<T> Number(T v) : value_(static_cast<std::int64_t>(v)) {}
    Number(double v) : value_(v) {}

    bool is_integer() const { return std::holds_alternative<std::int64_t>(value_); }
    double as_double() const;
    // Toward zero (7.9 -> 7, -2.5 -> -2). Throws ValueError when the value is not finite or
    // outside the 64-bit range.
    std::int64_t truncated() const;

    boost::json::value to_json() const;
    bool operator==(const Number&) const = default;

  private:
    std::variant<std::int64_t, double> value_ = std::int64_t{0};
};

struct Run {
    std::string name;
    Number runid;

    static Run from_json(const boost::json::value& v);
    boost::json::value to_json() const;
};

struct DesignRuns {
    std::vector<Run> runs;

    // The name of the first run, in the tool's order, whose id truncated toward zero is
    // `runid`. A run id without a 64-bit integer value matches nothing.
    std::optional<std::string> run_name(std::int64_t runid) const;

    static DesignRuns from_json(const boost::json::value& v);
    boost::json::value to_json() const;
};

struct Constraint {
    std::string comperator;  // spelled so on the wire
    bool considered = true;
    Number dbid;
    std::string name;

    static Constraint from_json(const boost::json::value& v);
    boost::json::value to_json() const;
};

struct DesignVariable {
    bool active = true;
    Number dbid;
    Number lower_bound;
    std::string name;
    Number upper_bound;

    static DesignVariable from_json(const boost::json::value& v);
    boost::json::value to_json() const;
};

struct ConstraintValue {
    Number limit;
    Number monitor;
    std::string state;

    static ConstraintValue from_json(const boost::json::value& v);
    boost::json::value to_json() const;
};

// Values are positional: the i-th number belongs to the pool's i-th declaration.
struct Design {
    std::vector<ConstraintValue> constraints;
    Number dbid;
    std::vector<Number> design_variables;
    std::vector<Number> evaluations;
    std::string name;
    Number runid;
    std::string state;

    static Design from_json(const boost::json::value& v);
    boost::json::value to_json() const;
};

struct Evaluation {
    Number dbid;
    std::string name;
    bool objective = false;

    static Evaluation from_json(const boost::json::value& v);
    boost::json::value to_json() const;
};

struct DesignsOfRun {
    std::vector<Constraint> constraints;
    std::vector<DesignVariable> design_variables;
    std::vector<Design> designs;
    std::vector<Evaluation> evaluations;

    static DesignsOfRun from_json(const boost::json::value& v);
    boost::json::value to_json() const;
};

}  // namespace ombrel::integrations
