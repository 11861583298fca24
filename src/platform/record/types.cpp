// The field types: shared immutable descriptions, one object per plain type.
#include "platform/record/record.hpp"
#include "platform/support/clock.hpp"

namespace ombrel::record {
namespace {

// Makes the shared, immutable type objects that fields point to. Plain types are created on first
// use and then handed out again, while composite, enumeration, record and any_of types are new
// objects on each call. Null parts are refused here, so code that later walks a type follows its
// pointers without testing them.
Type plain(TypeKind kind) {
    return std::make_shared<const FieldType>(FieldType{kind, {}, {}, {}, {}});
}

Type composite(TypeKind kind, Type element, const char* what) {
    if (!element) throw ValueError(std::string(what) + " needs a type");
    return std::make_shared<const FieldType>(FieldType{kind, std::move(element), {}, {}, {}});
}

}  // namespace

Type string_t() {
    // A function-local static is initialised once, even when several threads make the first call,
    // so each caller shares one object.
    static const Type t = plain(TypeKind::string);
    return t;
}
Type integer_t() {
    static const Type t = plain(TypeKind::integer);
    return t;
}
Type number_t() {
    static const Type t = plain(TypeKind::number);
    return t;
}
Type boolean_t() {
    static const Type t = plain(TypeKind::boolean);
    return t;
}
Type timestamp_t() {
    static const Type t = plain(TypeKind::timestamp);
    return t;
}
Type any_t() {
    static const Type t = plain(TypeKind::any);
    return t;
}

Type any_of(std::vector<Type> forms) {
    // An empty list passes and yields a type whose schema is the empty one, like that of any_t().
    for (const Type& f : forms)
        if (!f) throw ValueError("A form of an any type needs a type");
    return std::make_shared<const FieldType>(
        FieldType{TypeKind::any, {}, {}, {}, std::move(forms)});
}

Type list_of(Type element) {
    return composite(TypeKind::list, std::move(element), "A list");
}
Type map_of(Type value) {
    return composite(TypeKind::map, std::move(value), "A map");
}
Type optional(Type inner) {
    return composite(TypeKind::optional, std::move(inner), "An optional type");
}

Type enum_of(EnumTypePtr e) {
    if (!e) throw ValueError("An enumeration type needs its enumeration");
    // Without values no input could match, and the refusal message, which lists the values, would
    // have nothing to name.
    if (e->values.empty()) throw ValueError("Enumeration " + e->name + " has no values");
    return std::make_shared<const FieldType>(
        FieldType{TypeKind::enumeration, {}, std::move(e), {}, {}});
}

Type record_of(RecordTypePtr r) {
    if (!r) throw ValueError("A record type needs its record");
    return std::make_shared<const FieldType>(FieldType{TypeKind::record, {}, {}, std::move(r), {}});
}

DefaultFactory current_time_default() {
    // The clock is read when the returned function runs, not when the field is declared, so each
    // record gets its own time.
    return [] { return boost::json::value(iso_text(now())); };
}

}  // namespace ombrel::record
