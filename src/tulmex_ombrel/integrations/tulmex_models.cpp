// Reading and writing the design tool's wire records.
#include "tulmex_ombrel/integrations/tulmex_models.hpp"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <cmath>

#include "platform/json/text.hpp"

namespace ombrel::integrations {
namespace {

namespace bj = boost::json;

// Where a value sits in the answer. Built on the stack as the reader descends and rendered
// only when something is wrong, so a correct pool of many designs costs no strings.
struct Path {
    // Borrowed: the parent must outlive this path. The readers keep to that by passing `at(...)`
    // as a temporary, which lives until the call that uses it has returned. Null marks the root.
    const Path* parent = nullptr;
    std::string_view member;  // empty: an index into a list
    std::size_t index = 0;

    // Renders the parents first, then its own step. Root, "designs", 3, "constraints" gives
    // "designs[3].constraints": an index is appended without a dot, and a member gets one only
    // when text precedes it. The root itself is empty text.
    std::string text() const {
        std::string out = parent ? parent->text() : std::string();
        if (!parent) return out;
        if (member.empty()) return out + fmt::format("[{}]", index);
        return out.empty() ? std::string(member) : out + "." + std::string(member);
    }
    Path at(std::string_view name) const { return Path{this, name, 0}; }
    Path at(std::size_t i) const { return Path{this, {}, i}; }
};

// The "got ..." half of a type error. The three numeric kinds share one name because the JSON text
// does not distinguish them as types.
std::string_view kind_name(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::null:
            return "null";
        case bj::kind::bool_:
            return "boolean";
        case bj::kind::int64:
        case bj::kind::uint64:
        case bj::kind::double_:
            return "number";
        case bj::kind::string:
            return "string";
        case bj::kind::array:
            return "list";
        case bj::kind::object:
            return "object";
    }
    return "value";
}

// Being [[noreturn]] lets callers go straight on to the typed access, and lets number_of end its
// default branch without a value. A wrong root value has no path, so its message is just "expected
// an object, got list".
[[noreturn]] void wrong_type(const bj::value& v, const Path& path, std::string_view expected) {
    const std::string where = path.text();
    const std::string problem = fmt::format("expected {}, got {}", expected, kind_name(v));
    throw WireFormatError(where.empty() ? problem : where + ": " + problem);
}

const bj::object& object_at(const bj::value& v, const Path& path) {
    if (!v.is_object()) wrong_type(v, path, "an object");
    return v.get_object();
}

// Looks up the last step of `path`, so the key searched and the key named in the error cannot
// differ; `path` must therefore end in a member, not an index. A member that is present but null
// passes here and fails in the caller's type check. The reference points into `o`.
const bj::value& member(const bj::object& o, const Path& path) {
    const bj::value* v = o.if_contains(path.member);
    if (!v) throw WireFormatError(path.text() + ": field required");
    return *v;
}

// Returns a copy, so the record does not depend on the parsed document staying alive.
std::string read_string(const bj::object& o, const Path& path) {
    const bj::value& v = member(o, path);
    if (!v.is_string()) wrong_type(v, path, "a string");
    return std::string(v.get_string());
}

bool read_bool(const bj::object& o, const Path& path) {
    const bj::value& v = member(o, path);
    if (!v.is_bool()) wrong_type(v, path, "a boolean");
    return v.get_bool();
}

// Keeps the distinction between integer and float. 9223372036854775807 stays an integer, while
// 9223372036854775808 arrives as uint64 and becomes a double. A number written as 5.0 is parsed as
// a double and stays one.
Number number_of(const bj::value& v, const Path& path) {
    switch (v.kind()) {
        case bj::kind::int64:
            return Number(v.get_int64());
        case bj::kind::uint64: {
            const std::uint64_t u = v.get_uint64();
            // Beyond the signed range only a float can hold it (approximately).
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return Number(static_cast<double>(u));
            return Number(static_cast<std::int64_t>(u));
        }
        case bj::kind::double_:
            return Number(v.get_double());
        default:
            wrong_type(v, path, "a number");
    }
}

// For numbers that are members of an object; number_of alone serves the elements of plain number
// lists, which have no key to look up.
Number read_number(const bj::object& o, const Path& path) {
    return number_of(member(o, path), path);
}

// `read` receives an element and its indexed path, the signature that number_of and the record
// readers share. The order of the list is kept, which matters because designs refer to
// declarations by position. The first bad element throws and the whole list is dropped.
template <class Element, class Read>
std::vector<Element> read_list(const bj::object& o, const Path& path, Read read) {
    const bj::value& v = member(o, path);
    if (!v.is_array()) wrong_type(v, path, "a list");
    const bj::array& a = v.get_array();
    std::vector<Element> out;
    out.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out.push_back(read(a[i], path.at(i)));
    return out;
}

// Braced initialisers are evaluated from left to right, so when several members are wrong the
// first in field order is reported: an empty object gives "name: field required". The order must
// also match the fields of the struct, since they are filled by position.
Run read_run(const bj::value& v, const Path& path) {
    const bj::object& o = object_at(v, path);
    return Run{read_string(o, path.at("name")), read_number(o, path.at("runid"))};
}

Constraint read_constraint(const bj::value& v, const Path& path) {
    const bj::object& o = object_at(v, path);
    return Constraint{read_string(o, path.at("comperator")), read_bool(o, path.at("considered")),
                      read_number(o, path.at("dbid")), read_string(o, path.at("name"))};
}

// Both bounds are Numbers filled by position, so exchanging them here would still compile. They
// are read as sent, without comparing lower with upper.
DesignVariable read_design_variable(const bj::value& v, const Path& path) {
    const bj::object& o = object_at(v, path);
    return DesignVariable{read_bool(o, path.at("active")), read_number(o, path.at("dbid")),
                          read_number(o, path.at("lower_bound")), read_string(o, path.at("name")),
                          read_number(o, path.at("upper_bound"))};
}

ConstraintValue read_constraint_value(const bj::value& v, const Path& path) {
    const bj::object& o = object_at(v, path);
    return ConstraintValue{read_number(o, path.at("limit")), read_number(o, path.at("monitor")),
                           read_string(o, path.at("state"))};
}

// Constraint values are objects with a reader of their own, whereas design variables and
// evaluations are bare numbers, hence number_of as their element reader. The members are read in
// the order of the statements, which decides the error reported first.
Design read_design(const bj::value& v, const Path& path) {
    const bj::object& o = object_at(v, path);
    Design d;
    d.constraints = read_list<ConstraintValue>(o, path.at("constraints"), read_constraint_value);
    d.dbid = read_number(o, path.at("dbid"));
    d.design_variables = read_list<Number>(o, path.at("design_variables"), number_of);
    d.evaluations = read_list<Number>(o, path.at("evaluations"), number_of);
    d.name = read_string(o, path.at("name"));
    d.runid = read_number(o, path.at("runid"));
    d.state = read_string(o, path.at("state"));
    return d;
}

Evaluation read_evaluation(const bj::value& v, const Path& path) {
    const bj::object& o = object_at(v, path);
    return Evaluation{read_number(o, path.at("dbid")), read_string(o, path.at("name")),
                      read_bool(o, path.at("objective"))};
}

// Works for any element with a to_json, Number as well as the records. An empty vector gives an
// empty list, not null, so read_list accepts it again.
template <class T>
bj::array array_of(const std::vector<T>& items) {
    bj::array a;
    a.reserve(items.size());
    for (const auto& item : items) a.push_back(item.to_json());
    return a;
}

}  // namespace

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double Number::as_double() const {
    if (const auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
    return std::get<double>(value_);
}

std::int64_t Number::truncated() const {
    // Integers are returned directly, because a detour through double would alter large ids.
    if (const auto* i = std::get_if<std::int64_t>(&value_)) return *i;
    const double x = std::trunc(std::get<double>(value_));
    // 2^63 is exact as a double; anything at or beyond it (or NaN) has no int64.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
        throw ValueError(
            fmt::format("The number {} does not fit a 64-bit integer",
                        json::write(bj::value(std::get<double>(value_)), json::Style::canonical)));
    return static_cast<std::int64_t>(x);
}

// Writes the alternative that is held, so an integer is not turned into a float on its way through
// the service.
bj::value Number::to_json() const {
    if (const auto* i = std::get_if<std::int64_t>(&value_)) return bj::value(*i);
    return bj::value(std::get<double>(value_));
}

// Reads a record standing alone: the path starts at an empty root, so errors begin with the
// member's own name.
Run Run::from_json(const bj::value& v) {
    return read_run(v, Path{});
}
Constraint Constraint::from_json(const bj::value& v) {
    return read_constraint(v, Path{});
}
DesignVariable DesignVariable::from_json(const bj::value& v) {
    return read_design_variable(v, Path{});
}
ConstraintValue ConstraintValue::from_json(const bj::value& v) {
    return read_constraint_value(v, Path{});
}
// Here an error reads "constraints[0].limit: ...", while the same design inside a pool is reported
// with "designs[3]." in front.
Design Design::from_json(const bj::value& v) {
    return read_design(v, Path{});
}
Evaluation Evaluation::from_json(const bj::value& v) {
    return read_evaluation(v, Path{});
}

DesignRuns DesignRuns::from_json(const bj::value& v) {
    const Path root;
    const bj::object& o = object_at(v, root);
    return DesignRuns{read_list<Run>(o, root.at("runs"), read_run)};
}

std::optional<std::string> DesignRuns::run_name(std::int64_t runid) const {
    for (const Run& run : runs) {
        // Stays empty when truncated() throws, and an empty optional equals no number, so such a
        // run is passed over and the search goes on.
        std::optional<std::int64_t> id;
        try {
            id = run.runid.truncated();
        } catch (const ValueError&) {
        }
        // A run id sent as 3.7 counts as 3. With equal ids the earlier run wins.
        if (id == runid) return run.name;
    }
    return std::nullopt;
}

DesignsOfRun DesignsOfRun::from_json(const bj::value& v) {
    const Path root;
    const bj::object& o = object_at(v, root);
    // The four lists are read one after the other, so an error in the declared constraints is
    // reported before one in any design.
    DesignsOfRun pool;
    pool.constraints = read_list<Constraint>(o, root.at("constraints"), read_constraint);
    pool.design_variables =
        read_list<DesignVariable>(o, root.at("design_variables"), read_design_variable);
    pool.designs = read_list<Design>(o, root.at("designs"), read_design);
    pool.evaluations = read_list<Evaluation>(o, root.at("evaluations"), read_evaluation);
    return pool;
}

bj::value Run::to_json() const {
    // Boost.JSON makes an object of a list whose entries are all pairs starting with a string. The
    // keys have to stay those that the readers look up, or written records could not be read back.
    return {{"name", name}, {"runid", runid.to_json()}};
}

bj::value DesignRuns::to_json() const {
    return {{"runs", array_of(runs)}};
}

bj::value Constraint::to_json() const {
    return {{"comperator", comperator},
            {"considered", considered},
            {"dbid", dbid.to_json()},
            {"name", name}};
}

bj::value DesignVariable::to_json() const {
    return {{"active", active},
            {"dbid", dbid.to_json()},
            {"lower_bound", lower_bound.to_json()},
            {"name", name},
            {"upper_bound", upper_bound.to_json()}};
}

bj::value ConstraintValue::to_json() const {
    return {{"limit", limit.to_json()}, {"monitor", monitor.to_json()}, {"state", state}};
}

// The constraints become a list of objects, the other two lists plain numbers, mirroring
// read_design.
bj::value Design::to_json() const {
    return {{"constraints", array_of(constraints)},
            {"dbid", dbid.to_json()},
            {"design_variables", array_of(design_variables)},
            {"evaluations", array_of(evaluations)},
            {"name", name},
            {"runid", runid.to_json()},
            {"state", state}};
}

bj::value Evaluation::to_json() const {
    return {{"dbid", dbid.to_json()}, {"name", name}, {"objective", objective}};
}

// Each list is written in its stored order, which keeps the i-th value of a design aligned with
// the i-th declaration.
bj::value DesignsOfRun::to_json() const {
    return {{"constraints", array_of(constraints)},
            {"design_variables", array_of(design_variables)},
            {"designs", array_of(designs)},
            {"evaluations", array_of(evaluations)}};
}

}  // namespace ombrel::integrations
