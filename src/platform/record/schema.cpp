// JSON Schema of record types: properties in field order, enumerations and nested records as
// references into one shared set of definitions.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/record/record.hpp"

namespace ombrel::record {
namespace bj = boost::json;
namespace {

// Integral limits are written as integers, as they were most likely declared.
bj::value limit_json(double x) {
    // A limit of 5.0 becomes 5, while 0.5 stays a double. The magnitude bound keeps the cast
    // within int64 and sends infinities to the line below.
    if (std::trunc(x) == x && std::fabs(x) < 1e15) return bj::value(static_cast<std::int64_t>(x));
    return bj::value(x);
}

void add_number_limits(bj::object& s, const Constraints& c) {
    if (c.ge) s["minimum"] = limit_json(*c.ge);
    if (c.gt) s["exclusiveMinimum"] = limit_json(*c.gt);
    if (c.le) s["maximum"] = limit_json(*c.le);
    if (c.lt) s["exclusiveMaximum"] = limit_json(*c.lt);
}

void add_length_limits(bj::object& s, const Constraints& c, const char* min_key,
                       const char* max_key) {
    if (c.min_length) s[min_key] = static_cast<std::uint64_t>(*c.min_length);
    if (c.max_length) s[max_key] = static_cast<std::uint64_t>(*c.max_length);
}

void add_def(bj::object& defs, const std::string& name, bj::object def) {
    // The same type may be referred to many times, and its schema then compares equal and is kept
    // once. Content is compared rather than identity, so only a differing schema under a known
    // name is refused.
    if (const bj::value* known = defs.if_contains(name)) {
        if (*known != def)
            throw ValueError("Two different types named '" + name + "' in one schema");
        return;
    }
    defs.emplace(name, std::move(def));
}

bj::object enum_schema(const EnumType& e) {
    bj::array values;
    for (const auto& v : e.values) values.emplace_back(v);
    bj::object s;
    s["enum"] = std::move(values);
    s["title"] = e.name;
    if (!e.description.empty()) s["description"] = e.description;
    s["type"] = "string";
    return s;
}

// Declared ahead because schema_of and record_schema call each other: a record's fields may hold
// records in turn.
bj::object record_schema(const RecordType& rt, std::string_view ref_prefix, bj::object& defs);

bj::object ref_to(std::string_view ref_prefix, const std::string& name) {
    return bj::object{{"$ref", std::string(ref_prefix) + name}};
}

// The limits of a field go on its non-null alternative, where they can apply.
bj::object schema_of(const FieldType& t, const Constraints* c, std::string_view ref_prefix,
                     bj::object& defs) {
    bj::object s;
    // Cases that break receive the field's limits after the switch; cases that return have placed
    // the limits further in or have a kind that takes none.
    switch (t.kind) {
        case TypeKind::string:
            s["type"] = "string";
            break;
        case TypeKind::integer:
            s["type"] = "integer";
            break;
        case TypeKind::number:
            s["type"] = "number";
            break;
        case TypeKind::boolean:
            s["type"] = "boolean";
            break;
        case TypeKind::timestamp:
            // Local wall-clock time without a zone, so not RFC 3339's date-time.
            s["type"] = "string";
            s["pattern"] = TIMESTAMP_PATTERN;
            break;
        case TypeKind::any: {
            bj::array forms;
            for (const Type& f : t.forms) {
                // Forms get no limits of their own, since the limits of an any field are added
                // beside them at the end.
                bj::object form = schema_of(*f, nullptr, ref_prefix, defs);
                if (form.empty()) {  // one form takes anything: so does the whole
                    forms.clear();
                    break;
                }
                // Forms with equal schemas are listed once. Timestamp and string differ by the
                // pattern, so both would stay.
                if (std::find(forms.begin(), forms.end(), bj::value(form)) == forms.end())
                    forms.emplace_back(std::move(form));
            }
            // A single form stands directly, without an anyOf around it. With no forms left the
            // schema stays empty, which in JSON Schema accepts every value.
            if (forms.size() == 1)
                s = std::move(forms.front().as_object());
            else if (!forms.empty())
                s["anyOf"] = std::move(forms);
            break;
        }
        case TypeKind::list:
            s["type"] = "array";
            s["items"] = schema_of(*t.element, nullptr, ref_prefix, defs);
            break;
        case TypeKind::map:
            s["type"] = "object";
            if (t.element->kind == TypeKind::any)
                s["additionalProperties"] = true;
            else
                s["additionalProperties"] = schema_of(*t.element, nullptr, ref_prefix, defs);
            break;
        case TypeKind::optional:
            // An optional integer with ge 0 gives anyOf of {type: integer, minimum: 0} and {type:
            // null}. Returning here keeps the limits from being repeated on the outer object.
            s["anyOf"] =
                bj::array{schema_of(*t.element, c, ref_prefix, defs), bj::object{{"type", "null"}}};
            return s;
        case TypeKind::enumeration:
            add_def(defs, t.enum_type->name, enum_schema(*t.enum_type));
            return ref_to(ref_prefix, t.enum_type->name);
        case TypeKind::record:
            // The nested schema is built in full before it is added, so definitions it refers to
            // enter `defs` ahead of it. The field itself gets only the reference.
            add_def(defs, t.record->name(), record_schema(*t.record, ref_prefix, defs));
            return ref_to(ref_prefix, t.record->name());
    }
    // `c` is null for list elements, map values and forms, because a field's limits concern its
    // own value and not the parts inside it.
    if (c) {
        add_number_limits(s, *c);
        // An any field gets both the string and the list keywords. JSON Schema applies each pair
        // only to values of its own kind, which matches how validation treats them.
        if (t.kind == TypeKind::string || t.kind == TypeKind::any)
            add_length_limits(s, *c, "minLength", "maxLength");
        if (t.kind == TypeKind::list || t.kind == TypeKind::any)
            add_length_limits(s, *c, "minItems", "maxItems");
    }
    return s;
}

// Looks through optional, so a nullable enumeration counts as a reference too, although its schema
// is an anyOf holding the $ref.
bool refers_to_def(const FieldType& t) {
    const FieldType* s = &t;
    while (s->kind == TypeKind::optional) s = s->element.get();
    return s->kind == TypeKind::enumeration || s->kind == TypeKind::record;
}

bj::object property_schema(const Field& f, std::string_view ref_prefix, bj::object& defs) {
    bj::object p;
    // A referenced definition carries its own title.
    if (!refers_to_def(*f.type)) p["title"] = field_title(f.name);
    // Members are moved in after the title, which gives the order title, type members,
    // description, default.
    for (auto& member : schema_of(*f.type, &f.constraints, ref_prefix, defs))
        p.emplace(member.key(), std::move(member.value()));
    if (!f.description.empty()) p["description"] = f.description;
    if (f.default_value) p["default"] = *f.default_value;
    return p;
}

bj::object record_schema(const RecordType& rt, std::string_view ref_prefix, bj::object& defs) {
    bj::object properties;
    bj::array required;
    for (const Field& f : rt.fields()) {
        properties.emplace(f.name, property_schema(f, ref_prefix, defs));
        // A field with a default factory is left out of `required`, yet shows no default, since
        // its value differs from record to record.
        if (f.is_required()) required.emplace_back(f.name);
    }
    bj::object s;
    s["type"] = "object";
    s["title"] = rt.name();
    if (!rt.description().empty()) s["description"] = rt.description();
    s["properties"] = std::move(properties);
    if (!required.empty()) s["required"] = std::move(required);
    if (rt.example()) s["example"] = *rt.example();
    return s;
}

}  // namespace

bj::object type_schema(const Type& t, std::string_view ref_prefix, bj::object& defs) {
    if (!t) throw ValueError("A schema needs a type");
    return schema_of(*t, nullptr, ref_prefix, defs);
}

bj::object RecordType::json_schema(std::string_view ref_prefix) const {
    bj::object defs;
    // The record's own schema is returned as the root; only the types it refers to are collected
    // in `defs`.
    bj::object s = record_schema(*this, ref_prefix, defs);
    if (!defs.empty()) s["$defs"] = std::move(defs);
    return s;
}

bj::object RecordType::json_schema(std::string_view ref_prefix, bj::object& defs_out) const {
    // Definitions from several calls may gather in the caller's object, and add_def then checks
    // for name clashes across all of these calls.
    return record_schema(*this, ref_prefix, defs_out);
}

std::string field_title(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    bool in_word = false;
    for (char ch : name) {
        auto u = static_cast<unsigned char>(ch);
        // Bytes of multi-byte characters continue a word but keep their case.
        bool letter = std::isalpha(u) || u >= 0x80;
        if (ch == '_')
            out += ' ';
        else if (letter && u < 0x80)
            out += static_cast<char>(in_word ? std::tolower(u) : std::toupper(u));
        else
            out += ch;
        // Any non-letter ends the run, digits included. In "max_2nd" the n after the 2 starts a
        // new run, giving "Max 2Nd".
        in_word = letter;
    }
    return out;
}

}  // namespace ombrel::record
