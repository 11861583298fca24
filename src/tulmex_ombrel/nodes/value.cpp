// Node values: kinds, comparisons and the conversions to and from JSON.
#include "tulmex_ombrel/nodes/value.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/models/parameter.hpp"
#include "tulmex_ombrel/nodes/builtin_classes.hpp"

namespace ombrel::nodes {

// Holds node values in one variant, compares them and converts them to and from JSON. Larger
// payloads sit behind shared pointers, so copying a Value copies a pointer and not the content.
// The variant index is the kind, and the accessors test it before reading. The class lookup and
// the conversions branch on the same kind, and lists and maps recurse into their elements. Both
// outgoing conversions share one walk and differ only in how they treat values without a plain
// JSON form.
Value::Value(std::string s) : v_(std::make_shared<const std::string>(std::move(s))) {}
Value::Value(ValueList list) : v_(std::make_shared<const ValueList>(std::move(list))) {}
Value::Value(ValueMap map) : v_(std::make_shared<const ValueMap>(std::move(map))) {}
Value::Value(NumericArray array) : v_(std::make_shared<const NumericArray>(std::move(array))) {}

Value::Value(std::shared_ptr<const ValueList> list) {
    // An empty pointer leaves v_ at its default, so the Value is null. Storing it would make a
    // value of kind LIST whose pointer as_list would then dereference. The next three constructors
    // keep the same rule.
    if (list) v_ = std::move(list);
}
Value::Value(std::shared_ptr<const ValueMap> map) {
    if (map) v_ = std::move(map);
}
Value::Value(std::shared_ptr<const NumericArray> array) {
    if (array) v_ = std::move(array);
}
Value::Value(std::shared_ptr<models::Parameter> parameter) {
    // Unlike lists, maps and arrays, the parameter is held through a non-const pointer, so a
    // change made through one copy is seen by every other.
    if (parameter) v_ = std::move(parameter);
}

// Reached from checked_int for unsigned values above INT64_MAX, for example 9223372036854775808.
void Value::throw_out_of_range() {
    throw ValueError("Integer is out of the signed 64-bit range");
}

void Value::throw_kind(const char* expected) const {
    // Names the value's own class, so a data set of a derived class is reported under that class.
    throw TypeError(std::string("Expected a ") + expected + " value, got " + class_info().name());
}

bool Value::as_bool() const {
    if (!is_bool()) throw_kind("bool");
    return std::get<bool>(v_);
}
std::int64_t Value::as_int() const {
    // Kinds are matched exactly, with no conversion: true is not accepted as an int here, and
    // as_float refuses the integer 1.
    if (!is_int()) throw_kind("int");
    return std::get<std::int64_t>(v_);
}
double Value::as_float() const {
    if (!is_float()) throw_kind("float");
    return std::get<double>(v_);
}
const std::string& Value::as_string() const {
    if (!is_string()) throw_kind("str");
    // The reference points into the shared string and lasts while some copy of this Value holds
    // it. The list and map accessors work the same way.
    return *std::get<std::shared_ptr<const std::string>>(v_);
}
const ValueList& Value::as_list() const {
    if (!is_list()) throw_kind("list");
    return *std::get<std::shared_ptr<const ValueList>>(v_);
}
const ValueMap& Value::as_map() const {
    if (!is_map()) throw_kind("dict");
    return *std::get<std::shared_ptr<const ValueMap>>(v_);
}
const std::shared_ptr<models::DataSet>& Value::as_dataset() const {
    if (!is_dataset()) throw_kind("DataSet");
    // Returns a reference to the pointer inside this Value, not to the data set. Copy the pointer
    // if it must outlive the Value.
    return std::get<std::shared_ptr<models::DataSet>>(v_);
}
const std::shared_ptr<models::Parameter>& Value::as_parameter() const {
    if (!is_parameter()) throw_kind("Parameter");
    return std::get<std::shared_ptr<models::Parameter>>(v_);
}
const std::shared_ptr<const NumericArray>& Value::as_array() const {
    if (!is_array()) throw_kind("ndarray");
    return std::get<std::shared_ptr<const NumericArray>>(v_);
}
const std::shared_ptr<PluginObject>& Value::as_object() const {
    if (!is_object()) throw_kind("plug-in object");
    return std::get<std::shared_ptr<PluginObject>>(v_);
}

const ClassInfo& Value::class_info() const {
    switch (kind()) {
        case ValueKind::NONE:
            return none_class();
        case ValueKind::BOOL:
            return bool_class();
        case ValueKind::INT:
            return int_class();
        case ValueKind::FLOAT:
            return float_class();
        case ValueKind::STRING:
            return str_class();
        case ValueKind::LIST:
            return list_class();
        case ValueKind::MAP:
            return dict_class();
        case ValueKind::DATASET:
            // Asks the object for its class, so a derived data set reports its own; type_of and
            // is_instance depend on this. The constructors never store an empty pointer, which is
            // why none is tested for here.
            return std::get<std::shared_ptr<models::DataSet>>(v_)->class_info();
        case ValueKind::PARAMETER:
            return models::Parameter::static_class_info();
        case ValueKind::ARRAY:
            return ndarray_class();
        case ValueKind::OBJECT:
            return std::get<std::shared_ptr<PluginObject>>(v_)->class_info();
    }
    return none_class();
}

bool operator==(const Value& a, const Value& b) {
    // Different kinds are unequal before any content is read, so 1 and 1.0 differ. The cases below
    // can then use the accessors without a kind error.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::STRING:
            return a.as_string() == b.as_string();
        case ValueKind::LIST:
            return a.as_list() == b.as_list();
        case ValueKind::MAP:
            return a.as_map() == b.as_map();
        default:
            // Floats follow the usual floating-point rule, so a NaN value is not equal even to
            // itself, nor is a list that contains one.
            return a.v_ == b.v_;  // scalars by value, shared objects by pointer
    }
}

Value from_json(const boost::json::value& json) {
    switch (json.kind()) {
        case boost::json::kind::null:
            return Value();
        case boost::json::kind::bool_:
            return Value(json.get_bool());
        case boost::json::kind::int64:
            return Value(json.get_int64());
        case boost::json::kind::uint64:
            // An unsigned 5 becomes the ordinary int 5. A number above the signed range throws in
            // the constructor, which ends the entire conversion even when the number is deeply
            // nested.
            return Value(json.get_uint64());
        case boost::json::kind::double_:
            return Value(json.get_double());
        case boost::json::kind::string:
            return Value(std::string(json.get_string()));
        case boost::json::kind::array: {
            ValueList list;
            list.reserve(json.get_array().size());
            for (const auto& e : json.get_array()) list.push_back(from_json(e));
            return Value(std::move(list));
        }
        case boost::json::kind::object: {
            ValueMap map;
            // Walks the members in their stored order, which is the order the map then keeps.
            for (const auto& kv : json.get_object())
                map.insert_or_assign(std::string(kv.key()), from_json(kv.value()));
            return Value(std::move(map));
        }
    }
    return Value();
}

namespace {

// One walk for both conversions: `text_forms` decides what becomes of non-JSON values.
std::optional<boost::json::value> convert(const Value& v, bool text_forms) {
    switch (v.kind()) {
        case ValueKind::NONE:
            // A JSON null is a successful result. It must stay distinct from the empty optional,
            // which means the value has no JSON form.
            return boost::json::value(nullptr);
        case ValueKind::BOOL:
            return boost::json::value(v.as_bool());
        case ValueKind::INT:
            return boost::json::value(v.as_int());
        case ValueKind::FLOAT:
            return boost::json::value(v.as_float());
        case ValueKind::STRING:
            return boost::json::value(v.as_string());
        case ValueKind::LIST: {
            boost::json::array out;
            out.reserve(v.as_list().size());
            for (const auto& e : v.as_list()) {
                auto j = convert(e, text_forms);
                // One element without a JSON form makes the entire result empty, rather than being
                // dropped or replaced by null. With text_forms off, a list of 1 and a data set
                // gives nothing; with it on, it gives 1 and a string.
                if (!j) return std::nullopt;
                out.push_back(std::move(*j));
            }
            return boost::json::value(std::move(out));
        }
        case ValueKind::MAP: {
            boost::json::object out;
            out.reserve(v.as_map().size());
            for (const auto& [key, e] : v.as_map()) {
                auto j = convert(e, text_forms);
                if (!j) return std::nullopt;
                out.insert_or_assign(key, std::move(*j));
            }
            return boost::json::value(std::move(out));
        }
        case ValueKind::DATASET:
            if (text_forms) return boost::json::value(v.as_dataset()->text_form());
            return std::nullopt;
        case ValueKind::PARAMETER:
            // Parameters have both forms: text when text_forms is set, the record otherwise.
            if (text_forms) return boost::json::value(v.as_parameter()->text_form());
            return boost::json::value(v.as_parameter()->to_json());
        case ValueKind::ARRAY:
            if (text_forms) return boost::json::value(v.as_array()->text_form());
            return std::nullopt;
        case ValueKind::OBJECT:
            if (text_forms) return boost::json::value(v.as_object()->text_form());
            // The object decides for itself: an empty answer is passed up and empties the
            // enclosing list or map as well.
            return v.as_object()->to_json();
    }
    return std::nullopt;
}

}  // namespace

std::optional<boost::json::value> to_json(const Value& value) {
    return convert(value, false);
}

boost::json::value key_json(const Value& value) {
    // Dereferenced without a test because, with text_forms set, each kind in convert yields a
    // value. A new kind needs a text form there too, or this would read an empty optional.
    return *convert(value, true);
}

}  // namespace ombrel::nodes
