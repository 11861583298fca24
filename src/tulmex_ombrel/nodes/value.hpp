#pragma once
// Node values: what node outputs hold and node inputs receive.
//
// A Value is a small handle. Copies share the pointee (strings, lists and maps included), so
// a value handed from one node to the next is the very value the source holds and caches;
// nodes treat their inputs as read-only. Lists and maps are immutable once made into a Value.
#include <boost/json/value.hpp>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/support/class_info.hpp"
#include "platform/support/ordered_map.hpp"
#include "tulmex_ombrel/nodes/numeric_array.hpp"
#include "tulmex_ombrel/nodes/plugin_object.hpp"

namespace ombrel::models {
class DataSet;
struct Parameter;
}  // namespace ombrel::models

namespace ombrel::nodes {

enum class ValueKind {
    NONE,
    BOOL,
    INT,
    FLOAT,
    STRING,
    LIST,
    MAP,
    DATASET,
    PARAMETER,
    ARRAY,
    OBJECT
};

class Value;
// String keys in insertion order; inserting an existing key replaces its value in place.
using ValueMap = OrderedMap<std::string, Value>;
using ValueList = std::vector<Value>;

class Value {
  public:
    Value() = default;  // null
    Value(std::nullptr_t) {}
    // Exactly bool: a pointer or a number never turns into one.
    template <class T>
    requires std::same_as<T, bool> Value(T b) : v_(b) {}
    // Integers other than bool; unsigned values above the 64-bit signed range are refused.
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T i) : v_(checked_int(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : Value(std::string(s)) {}
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(std::string s);
    Value(ValueList list);
    Value(ValueMap map);
    Value(std::shared_ptr<const ValueList> list);
    Value(std::shared_ptr<const ValueMap> map);
    Value(NumericArray array);
    Value(std::shared_ptr<const NumericArray> array);
    Value(std::shared_ptr<models::Parameter> parameter);
    // Data sets and plug-in objects of any derived class; an empty pointer is null.
    template <class T>
    requires std::derived_from<T, models::DataSet> Value(std::shared_ptr<T> dataset) {
        if (dataset) v_ = std::shared_ptr<models::DataSet>(std::move(dataset));
    }
    template <class T>
    requires std::derived_from<T, PluginObject> Value(std::shared_ptr<T> object) {
        if (object) v_ = std::shared_ptr<PluginObject>(std::move(object));
    }

    ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
    bool is_null() const { return kind() == ValueKind::NONE; }
    bool is_bool() const { return kind() == ValueKind::BOOL; }
    bool is_int() const { return kind() == ValueKind::INT; }
    bool is_float() const { return kind() == ValueKind::FLOAT; }
    bool is_string() const { return kind() == ValueKind::STRING; }
    bool is_list() const { return kind() == ValueKind::LIST; }
    bool is_map() const { return kind() == ValueKind::MAP; }
    bool is_dataset() const { return kind() == ValueKind::DATASET; }
    bool is_parameter() const { return kind() == ValueKind::PARAMETER; }
    bool is_array() const { return kind() == ValueKind::ARRAY; }
    bool is_object() const { return kind() == ValueKind::OBJECT; }

    // Each throws TypeError ("Expected a DataSet value, got int") for another kind.
    bool as_bool() const;
    std::int64_t as_int() const;
    double as_float() const;
    const std::string& as_string() const;
    const ValueList& as_list() const;
    const ValueMap& as_map() const;
    const std::shared_ptr<models::DataSet>& as_dataset() const;
    const std::shared_ptr<models::Parameter>& as_parameter() const;
    const std::shared_ptr<const NumericArray>& as_array() const;
    const std::shared_ptr<PluginObject>& as_object() const;

    // The class of the value itself: bool for true, DataSet or the plug-in's subclass, ...
    const ClassInfo& class_info() const;

    // Scalars, strings, lists and maps compare by content (1 and 1.0 differ: other kinds);
    // data sets, parameters, arrays and plug-in objects by identity.
    friend bool operator==(const Value& a, const Value& b);

  private:
    template <class T>
    static std::int64_t checked_int(T i) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t))
            if (i > static_cast<T>(INT64_MAX)) throw_out_of_range();
        return static_cast<std::int64_t>(i);
    }
    [[noreturn]] static void throw_out_of_range();
    [[noreturn]] void throw_kind(const char* expected) const;

    // Alternatives in ValueKind order.
    std::variant<std::monostate, bool, std::int64_t, double, std::shared_ptr<const std::string>,
                 std::shared_ptr<const ValueList>, std::shared_ptr<const ValueMap>,
                 std::shared_ptr<models::DataSet>, std::shared_ptr<models::Parameter>,
                 std::shared_ptr<const NumericArray>, std::shared_ptr<PluginObject>>
        v_;
};

// JSON to value: objects become maps (member order kept), arrays lists, integers int (an
// integer beyond the signed 64-bit range is refused with ValueError), other numbers float.
Value from_json(const boost::json::value& json);

// Value to JSON where the JSON encoding of answers knows it: null, booleans, numbers,
// strings, lists and maps of such, parameters as their record form, plug-in objects that give a
// record. Nothing when the value or anything inside it is a data set, an array or another
// object. Non-finite floats are kept as they are.
std::optional<boost::json::value> to_json(const Value& value);

// The JSON that a cache key hashes: like to_json, but every value JSON cannot hold (data set,
// parameter, array, plug-in object), at any depth, becomes a string of its text form.
boost::json::value key_json(const Value& value);

}  // namespace ombrel::nodes
