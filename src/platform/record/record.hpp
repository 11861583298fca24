#pragma once
// Validated records: typed fields in a fixed order with defaults, descriptions and constraints.
// One facility serves node configurations, metadata records, request and answer bodies, the
// 422 answers and the JSON Schemas of the catalog and of the OpenAPI document.
//
//   auto config = RecordType::make({.name = "NodeConfig", .fields = {
//       {.name = "name", .type = string_t(), .description = "Human-readable node name"},
//       {.name = "cache_enabled", .type = boolean_t(), .default_value = true}}});
//   Record r = config->validate(body);          // throws ValidationError
//   r.get_bool("cache_enabled");
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/support/error.hpp"

namespace ombrel::record {

// The aggregates below give every member an initializer so that designated initializers may leave
// members out under -Wextra (GCC's missing-field-initializers).

class RecordType;
class FieldType;
using Type = std::shared_ptr<const FieldType>;
using RecordTypePtr = std::shared_ptr<const RecordType>;

// Where a value sits: member names and list indices from the outside in.
using Loc = std::vector<std::variant<std::string, std::int64_t>>;

// An enumeration that travels as its string values.
struct EnumType {
    std::string name{};
    std::string description{};
    std::vector<std::string> values{};
};
using EnumTypePtr = std::shared_ptr<const EnumType>;

enum class TypeKind {
    string,
    integer,
    number,
    boolean,
    timestamp,
    any,
    list,
    map,
    optional,
    enumeration,
    record
};

// The type of one field. Made with the factory functions below; immutable.
class FieldType {
  public:
    TypeKind kind{};
    Type element{};             // list: element type; map: value type; optional: inner type
    EnumTypePtr enum_type{};    // enumeration
    RecordTypePtr record{};     // record
    std::vector<Type> forms{};  // any made by any_of: what its values look like, for the schema
};

Type string_t();
Type integer_t();
Type number_t();
Type boolean_t();
Type timestamp_t();  // ISO text of platform/support/clock.hpp
// What a timestamp looks like in JSON Schema: local time, six fraction digits or none, no zone.
inline constexpr const char* TIMESTAMP_PATTERN =
    "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{6})?$";
Type any_t();
// Takes any value, as any_t does, and shows the forms its values take in the schema (anyOf);
// for values the service makes, such as node outputs, whose forms are known but not one type.
// A form of any_t() makes the whole schema the empty one.
Type any_of(std::vector<Type> forms);
// The composite factories throw ValueError for a null argument.
Type list_of(Type element);
Type map_of(Type value);    // JSON object with string keys
Type optional(Type inner);  // also accepts null
Type enum_of(EnumTypePtr e);
Type record_of(RecordTypePtr r);

// Limits of a field. Number limits fit integer, number and any fields, length limits string, list
// and any fields (through optional); RecordType::make refuses any other pairing.
struct Constraints {
    std::optional<double> ge{}, gt{}, le{}, lt{};
    std::optional<std::size_t> min_length{}, max_length{};  // strings (code points) and lists
};

// Makes a fresh default for each record, such as the current time.
using DefaultFactory = std::function<boost::json::value()>;

struct Field {
    std::string name{};
    Type type{};
    std::string description{};
    // Absent (and no factory): the field is required. Checked against the field when the type is
    // made.
    std::optional<boost::json::value> default_value{};
    Constraints constraints{};
    // A default computed for each record (e.g. the current time); the schema shows no default.
    // A field with a factory is not required. Used only when there is no default_value.
    DefaultFactory default_factory{};
    // Numbers of a number field (list elements and map values included) must be finite, since
    // JSON text cannot carry NaN or an infinity; a field that means to hold them says so here.
    // Only for fields whose type holds numbers; records inside keep their own fields' rules.
    bool allow_non_finite = false;

    bool is_required() const { return !default_value && !default_factory; }
};

// A default factory giving the current local time as ISO text (for timestamp fields).
DefaultFactory current_time_default();

enum class Extra { ignore, forbid };

// One failed check: where (e.g. ["body", "name"] or ["config", "bounds", 0, "lower"]), what, and
// a machine code ("missing", "string_type", "greater_than_equal", "extra_forbidden", ...).
struct FieldError {
    Loc loc{};
    std::string msg{};
    std::string type{};
};

// The refusal of a record: "2 validation errors for NodeConfig\nname\n  Field required
// [type=missing]\n...", one block per error with its location joined by ".".
class ValidationError : public ValueError {
  public:
    ValidationError(std::string title, std::vector<FieldError> errors);
    const std::vector<FieldError>& errors() const { return errors_; }
    const std::string& title() const { return title_; }
    // The errors as the JSON list of {loc, msg, type} objects that 422 answers carry.
    boost::json::array to_json() const;

  private:
    std::string title_;
    std::vector<FieldError> errors_;
};

class Record;

class RecordType : public std::enable_shared_from_this<RecordType> {
  public:
    struct Definition {
        std::string name{};
        std::string description{};
        // Fields of the base come first; an own field of the same name takes the base field's
        // place.
        RecordTypePtr base{};
        std::vector<Field> fields{};
        std::optional<Extra> extra{};                 // absent: the base's, or ignore
        std::optional<boost::json::value> example{};  // shown in the OpenAPI document
    };
    // Throws ValueError for an unnamed type, a field without a type, a field declared twice,
    // constraints that do not fit the field's type, and a default that the field refuses.
    static RecordTypePtr make(Definition definition);

    const std::string& name() const;
    const std::string& description() const;
    const RecordTypePtr& base() const;
    Extra extra() const;
    const std::optional<boost::json::value>& example() const;
    // All fields, the base's first, in declaration order.
    const std::vector<Field>& fields() const;
    const Field* find_field(std::string_view name) const;

    // True for this type and every type derived from it.
    bool is_subclass_of(const RecordType& other) const;

    // Validates a JSON value (it must be an object) into a record. Defaults fill absent fields;
    // integral floats are accepted for integers and integers for numbers; unknown members are
    // dropped or refused after `extra`. `loc_prefix` is put in front of every error location.
    // All errors are collected, not only the first.
    Record validate(const boost::json::value& input, Loc loc_prefix = {}) const;
    // The same, appending the errors to `errors` instead of throwing; on failure the result is
    // empty.
    std::optional<Record> try_validate(const boost::json::value& input,
                                       std::vector<FieldError>& errors, Loc loc_prefix = {}) const;

    // The record form of an answer whose member values the caller computed from typed data:
    // the members in field order, an absent field with a default taking it. A member the type
    // does not declare, or an absent required field, is a fault of the caller (ValueError).
    // Values are taken as given, unchecked, so that large answers cost no second pass.
    boost::json::object arrange(boost::json::object members) const;

    // JSON Schema: type, title, description (when there is one), properties, required (when not
    // empty), example (when given), $defs (when enumerations or nested records are referred to).
    // References read "<ref_prefix><Name>". The second form leaves $defs out and adds the
    // referenced types to `defs_out` instead (the OpenAPI generator puts them into components).
    // Throws ValueError when two different types of one name meet in one set of definitions.
    boost::json::object json_schema(std::string_view ref_prefix = "#/$defs/") const;
    boost::json::object json_schema(std::string_view ref_prefix,
                                    boost::json::object& defs_out) const;

  private:
    explicit RecordType(Definition definition);
    Definition definition_;
    Extra extra_;
    std::vector<Field> all_fields_;
};

// Schema of a single field type, as it appears inside `properties` (without title/description);
// referenced enumerations and records are added to `defs`.
boost::json::object type_schema(const Type& t, std::string_view ref_prefix,
                                boost::json::object& defs);

// A validated record: its type and one JSON value per field, in field order.
class Record {
  public:
    Record() = default;
    // Takes `values` as they are: one per field, in field order. RecordType::validate makes
    // records.
    Record(RecordTypePtr type, boost::json::object values);

    const RecordTypePtr& type() const { return type_; }
    // The value of a field; throws ValueError for a name the type does not declare. The typed
    // getters throw TypeError when the value is not of their type (null included).
    const boost::json::value& get(std::string_view field) const;
    std::string get_string(std::string_view field) const;
    std::optional<std::string> get_optional_string(std::string_view field) const;  // null: nothing
    std::int64_t get_int(std::string_view field) const;
    double get_double(std::string_view field) const;  // integers are widened
    bool get_bool(std::string_view field) const;

    // Validates `value` against the field and stores it; a refusal (ValidationError) keeps the old
    // value. Throws ValueError for a name the type does not declare.
    void set(std::string_view field, boost::json::value value);

    // The record form: every field with its JSON value, in field order (nested records as objects,
    // enumerations as their values).
    const boost::json::object& to_json() const { return values_; }

  private:
    RecordTypePtr type_;
    boost::json::object values_;
};

// "cache_enabled" -> "Cache Enabled": underscores become blanks, each run of letters capitalised.
std::string field_title(std::string_view name);

}  // namespace ombrel::record
