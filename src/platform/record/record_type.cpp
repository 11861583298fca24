// RecordType: the field list (base first), its checks at construction, and validation.
#include <algorithm>

#include "platform/record/record.hpp"
#include "platform/record/value_check.hpp"

namespace ombrel::record {
namespace {

// Builds record types from their definitions and runs JSON values through them. The constructor
// merges the base's fields with the own ones and refuses unfit limits and defaults, so every field
// in the merged list has been checked once before a value is seen. Validation hands the input to
// detail::check_object, which walks that list, and wraps the resulting object in a Record. The
// merged list also fixes the member order of records, arranged answers and schemas.
TypeKind core_kind(const FieldType& t) {
    const FieldType* s = &t;
    while (s->kind == TypeKind::optional) s = s->element.get();
    return s->kind;
}

// Whether values of `t` can hold numbers of number type (records inside decide for themselves).
bool holds_numbers(const FieldType& t) {
    switch (t.kind) {
        case TypeKind::number:
            return true;
        case TypeKind::optional:
        case TypeKind::list:
        case TypeKind::map:
            // The walk goes down through wrappers until a plain kind decides. An optional list of
            // numbers passes optional, list and number and gives true; a list of records ends in
            // false.
            return holds_numbers(*t.element);
        default:
            return false;
    }
}

// Limits that cannot apply to a field's values would be silently ignored; refuse them instead.
void check_constraints(const Field& f, const std::string& record) {
    const Constraints& c = f.constraints;
    TypeKind kind = core_kind(*f.type);
    // An any field counts as both numeric and sized, because the kind of its value is known only
    // at validation, where each limit applies to the kinds it fits.
    bool numeric = kind == TypeKind::integer || kind == TypeKind::number || kind == TypeKind::any;
    bool sized = kind == TypeKind::string || kind == TypeKind::list || kind == TypeKind::any;
    if ((c.ge || c.gt || c.le || c.lt) && !numeric)
        throw ValueError("Field '" + f.name + "' of " + record +
                         ": number limits apply only to integer, number and any fields");
    if ((c.min_length || c.max_length) && !sized)
        throw ValueError("Field '" + f.name + "' of " + record +
                         ": length limits apply only to string, list and any fields");
    if (f.allow_non_finite && !holds_numbers(*f.type))
        throw ValueError("Field '" + f.name + "' of " + record +
                         ": non-finite numbers apply only to fields that hold numbers");
}

// A default is stored as validation would store it (3 for a number field becomes 3.0), and a
// default the field itself would refuse is a mistake in the declaration.
void check_default(Field& f, const std::string& record) {
    if (!f.default_value) return;
    Loc loc{f.name};
    std::vector<FieldError> errors;
    // The default takes the same path as input, limits included. Whenever check_field returns
    // nothing it has appended an error, so errors.front() below exists.
    auto v = detail::check_field(f, *f.default_value, loc, errors);
    if (!v)
        throw ValueError("Default of field '" + f.name + "' of " + record +
                         " is invalid: " + errors.front().msg);
    f.default_value = std::move(*v);
}

}  // namespace

RecordTypePtr RecordType::make(Definition definition) {
    // The constructor is private, so std::make_shared cannot reach it. Ownership by a shared_ptr
    // from the start is what lets try_validate call shared_from_this.
    return RecordTypePtr(new RecordType(std::move(definition)));
}

RecordType::RecordType(Definition definition) : definition_(std::move(definition)) {
    if (definition_.name.empty()) throw ValueError("A record type needs a name");
    // The own setting wins, then the base's resolved one, then ignore. A setting made high up the
    // chain thus reaches derived types that say nothing.
    extra_ =
        definition_.extra.value_or(definition_.base ? definition_.base->extra() : Extra::ignore);
    // This copies the base's finished list, which already holds the fields of its own bases with
    // their defaults in stored form.
    if (definition_.base) all_fields_ = definition_.base->fields();
    for (std::size_t i = 0; i < definition_.fields.size(); ++i) {
        Field& f = definition_.fields[i];
        if (f.name.empty()) throw ValueError("A field of " + definition_.name + " has no name");
        // This test has to come before check_constraints and check_default, since both dereference
        // the type.
        if (!f.type)
            throw ValueError("Field '" + f.name + "' of " + definition_.name + " has no type");
        // Only own fields are compared here. A name shared with the base is an override, not a
        // duplicate.
        for (std::size_t j = 0; j < i; ++j)
            if (definition_.fields[j].name == f.name)
                throw ValueError("Field '" + f.name + "' is declared twice in " + definition_.name);
        check_constraints(f, definition_.name);
        check_default(f, definition_.name);
        auto same = std::find_if(all_fields_.begin(), all_fields_.end(),
                                 [&](const Field& b) { return b.name == f.name; });
        // An override keeps the base field's position. Base fields a, b, c with own fields b, d
        // give a, own b, c, d.
        if (same != all_fields_.end())
            *same = f;
        else
            all_fields_.push_back(f);
    }
}

const std::string& RecordType::name() const {
    return definition_.name;
}
const std::string& RecordType::description() const {
    return definition_.description;
}
const RecordTypePtr& RecordType::base() const {
    return definition_.base;
}
Extra RecordType::extra() const {
    return extra_;
}
const std::optional<boost::json::value>& RecordType::example() const {
    return definition_.example;
}
const std::vector<Field>& RecordType::fields() const {
    return all_fields_;
}

const Field* RecordType::find_field(std::string_view name) const {
    for (const Field& f : all_fields_)
        if (f.name == name) return &f;
    return nullptr;
}

bool RecordType::is_subclass_of(const RecordType& other) const {
    // Types are compared by address, so two types with equal names are still different. The walk
    // starts at this type, which makes a type a subclass of itself.
    for (const RecordType* t = this; t; t = t->definition_.base.get())
        if (t == &other) return true;
    return false;
}

boost::json::object RecordType::arrange(boost::json::object members) const {
    boost::json::object out;
    out.reserve(all_fields_.size());
    std::size_t taken = 0;
    for (const Field& f : all_fields_) {
        auto it = members.find(f.name);
        // The increment sits in the condition to count matched members; it is never zero there, so
        // it does not affect the branch. Moving the value out leaves the key in `members` for the
        // check below.
        if (it != members.end() && ++taken)
            out.emplace(f.name, std::move(it->value()));
        else if (f.default_value)
            out.emplace(f.name, *f.default_value);
        else
            throw ValueError("An answer of " + definition_.name + " lacks '" + f.name + "'");
    }
    // Field names are unique, so equal counts mean that each member matched a field. The search
    // for an undeclared name runs only when the counts differ.
    if (taken != members.size())
        for (const auto& m : members)
            if (!find_field(m.key()))
                throw ValueError(definition_.name + " declares no '" + std::string(m.key()) + "'");
    return out;
}

Record RecordType::validate(const boost::json::value& input, Loc loc_prefix) const {
    std::vector<FieldError> errors;
    auto record = try_validate(input, errors, std::move(loc_prefix));
    if (!record) throw ValidationError(definition_.name, std::move(errors));
    return std::move(*record);
}

std::optional<Record> RecordType::try_validate(const boost::json::value& input,
                                               std::vector<FieldError>& errors,
                                               Loc loc_prefix) const {
    // `loc_prefix` is this call's own copy and serves as the working path: the checks push and pop
    // parts on it as they descend.
    auto values = detail::check_object(*this, input, loc_prefix, errors);
    if (!values) return std::nullopt;
    // The record shares ownership of its type, so it stays usable after the caller drops its own
    // pointer.
    return Record(shared_from_this(), std::move(*values));
}

}  // namespace ombrel::record
