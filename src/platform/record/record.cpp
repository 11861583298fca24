// Record: typed reads of a validated record and validated assignment.
#include "platform/record/record.hpp"
#include "platform/record/value_check.hpp"

namespace ombrel::record {
namespace bj = boost::json;
namespace {

// Reads fields of a JSON object as C++ types and checks values before storing them. The typed
// getters go through get(), which throws ValueError for an absent field, and then test the stored
// JSON kind, throwing TypeError through wrong_type() when it differs. set() looks the field up in
// the record type instead, so a record without a type can be read but not assigned to.
std::string record_name(const RecordTypePtr& t) {
    return t ? t->name() : std::string("Record");
}

[[noreturn]] void wrong_type(const RecordTypePtr& t, std::string_view field, const char* what) {
    throw TypeError("Field '" + std::string(field) + "' of " + record_name(t) + " does not hold " +
                    what);
}

}  // namespace

Record::Record(RecordTypePtr type, bj::object values)
    : type_(std::move(type)), values_(std::move(values)) {}

const bj::value& Record::get(std::string_view field) const {
    if (const bj::value* v = values_.if_contains(field)) return *v;
    throw ValueError("\"" + record_name(type_) + "\" object has no field \"" + std::string(field) +
                     "\"");
}

std::string Record::get_string(std::string_view field) const {
    const bj::value& v = get(field);
    if (!v.is_string()) wrong_type(type_, field, "a string");
    return std::string(v.get_string());
}

std::optional<std::string> Record::get_optional_string(std::string_view field) const {
    const bj::value& v = get(field);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) wrong_type(type_, field, "a string or null");
    return std::string(v.get_string());
}

std::int64_t Record::get_int(std::string_view field) const {
    const bj::value& v = get(field);
    // A uint64 is accepted up to 9223372036854775807; one more would not fit the return type and
    // ends in wrong_type().
    if (v.is_int64()) return v.get_int64();
    // Only an any field can hold one; integer fields store int64.
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.get_uint64());
    wrong_type(type_, field, "an integer");
}

double Record::get_double(std::string_view field) const {
    const bj::value& v = get(field);
    if (!v.is_number()) wrong_type(type_, field, "a number");
    // Integers count as numbers here, so a stored 3 reads as 3.0; beyond 2^53 an integer may be
    // rounded to the nearest double.
    return v.to_number<double>();
}

bool Record::get_bool(std::string_view field) const {
    const bj::value& v = get(field);
    if (!v.is_bool()) wrong_type(type_, field, "a boolean");
    return v.get_bool();
}

void Record::set(std::string_view field, bj::value value) {
    const Field* f = type_ ? type_->find_field(field) : nullptr;
    if (!f)
        throw ValueError("\"" + record_name(type_) + "\" object has no field \"" +
                         std::string(field) + "\"");
    Loc loc{f->name};
    std::vector<FieldError> errors;
    auto checked = detail::check_field(*f, value, loc, errors);
    // Thrown before values_ is touched, so a rejected assignment leaves the old value in place.
    // type_ is not null here, since the field was found through it.
    if (!checked) throw ValidationError(type_->name(), std::move(errors));
    // Assigning to the existing member keeps its place in field order.
    values_[f->name] = std::move(*checked);
}

}  // namespace ombrel::record
