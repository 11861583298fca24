// Checking and coercing one JSON value against a field type, with the error locations.
#include "platform/record/value_check.hpp"

#include <cmath>
#include <limits>

#include "platform/json/float_text.hpp"
#include "platform/support/clock.hpp"

namespace ombrel::record::detail {
namespace bj = boost::json;

// A value of type `t` within the limits `c` (may be null). Numbers of number type, list elements
// and map values included, must be finite unless `allow_non_finite`; records inside follow their
// own fields' declarations.
std::optional<bj::value> check_value(const FieldType& t, const Constraints* c,
                                     bool allow_non_finite, const bj::value& in, Loc& loc,
                                     std::vector<FieldError>& errors);

namespace {

// 2^63: the first double outside the int64 range.
constexpr double kInt64Bound = 9223372036854775808.0;

// Holds what the checks of one value share: the path to it, the error list and the rule for
// non-finite numbers. Both references belong to the caller, so errors found at any depth land in
// one list. The methods for single kinds return the value in its stored form, or nothing after
// recording why; list and map call back into check_value for their parts.
struct Checker {
    Loc& loc;
    std::vector<FieldError>& errors;
    bool allow_non_finite = false;

    std::nullopt_t fail(std::string msg, std::string type) {
        // The path is copied as it stands now, because the caller goes on pushing and popping
        // parts of it.
        errors.push_back({loc, std::move(msg), std::move(type)});
        return std::nullopt;
    }

    // The same as fail for checks that answer with a bool, so that within can report and return in
    // one statement.
    bool refuse(std::string msg, std::string type) {
        fail(std::move(msg), std::move(type));
        return false;
    }

    std::optional<bj::value> integer(const bj::value& in) {
        switch (in.kind()) {
            case bj::kind::int64:
                return in;
            case bj::kind::uint64:
                // Unsigned values within the int64 range are stored as int64, so an accepted
                // integer has a single kind whatever its input form. 2^63 - 1 passes and 2^63 is
                // refused.
                if (in.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
                    return bj::value(static_cast<std::int64_t>(in.get_uint64()));
                return too_large();
            case bj::kind::double_: {
                double x = in.get_double();
                // This comes first because an infinity equals its own truncation and would pass
                // the fraction test, while a NaN would be reported as having a fraction.
                if (!std::isfinite(x))
                    return fail("Input should be a finite number", "finite_number");
                if (std::trunc(x) != x)
                    return fail(
                        "Input should be a valid integer, got a number with a fractional part",
                        "int_from_float");
                // The bounds are uneven because -2^63 fits int64 and 2^63 does not. Converting a
                // double outside the range is undefined behaviour, so the test has to precede the
                // cast. Within it, 3.0 is stored as 3 and 3.5 was refused above.
                if (x < -kInt64Bound || x >= kInt64Bound) return too_large();
                return bj::value(static_cast<std::int64_t>(x));
            }
            default:
                return fail("Input should be a valid integer", "int_type");
        }
    }

    std::nullopt_t too_large() {
        return fail("Unable to parse input as an integer, exceeded maximum size",
                    "int_parsing_size");
    }

    std::optional<bj::value> number(const bj::value& in) {
        // JSON booleans are not numbers here, so true is refused rather than read as 1.
        if (!in.is_number()) return fail("Input should be a valid number", "float_type");
        double x = in.to_number<double>();
        // JSON text cannot carry NaN or an infinity, so a stored one could not be sent back.
        if (!allow_non_finite && !std::isfinite(x))
            return fail("Input should be a finite number", "finite_number");
        // Integers are stored as doubles: 3 becomes 3.0, so readers of a number field meet one
        // kind.
        return bj::value(x);
    }

    std::optional<bj::value> timestamp(const bj::value& in) {
        if (!in.is_string()) return fail("Input should be a valid datetime", "datetime_type");
        std::string_view text = in.get_string();
        // The clock's reader lets mktime normalise (month 13, 25 o'clock); a value is valid only
        // when it reads back as written.
        auto t = parse_iso_text(text);
        bool valid = t.has_value();
        if (valid) {
            std::string back = iso_text(*t);
            // The first 19 characters hold the date and time down to the second. The separator at
            // index 10 is set to T in the copy, so the comparison does not depend on which one the
            // reader accepted.
            std::string date_time(text.substr(0, 19));
            date_time[10] = 'T';
            // Month 13 of 2024 would read back as January 2025, which differs from the text and is
            // therefore refused.
            valid = back.compare(0, 19, date_time) == 0;
            // Index 19 is where a fraction's point stands, so the digits are checked from index
            // 20. Trailing text such as a zone is refused there.
            for (std::size_t i = 20; valid && i < text.size(); ++i)
                valid = text[i] >= '0' && text[i] <= '9';
        }
        if (!valid)
            return fail("Input should be a valid datetime, expected YYYY-MM-DDTHH:MM:SS[.ffffff]",
                        "datetime_parsing");
        // The stored text is written anew by the clock, not copied from the input, so accepted
        // spellings come out in one form.
        return bj::value(iso_text(*t));
    }

    std::optional<bj::value> enumeration(const EnumType& e, const bj::value& in) {
        if (in.is_string())
            for (const auto& v : e.values)
                if (in.get_string() == v) return in;
        std::string msg = "Input should be ";
        for (std::size_t i = 0; i < e.values.size(); ++i) {
            // Separators depend on the position: three values read 'a', 'b' or 'c', and two read
            // 'a' or 'b'.
            if (i > 0) msg += i + 1 == e.values.size() ? " or " : ", ";
            msg += "'" + e.values[i] + "'";
        }
        return fail(std::move(msg), "enum");
    }

    std::optional<bj::value> list(const FieldType& element, const bj::value& in) {
        if (!in.is_array()) return fail("Input should be a valid list", "list_type");
        const auto& items = in.get_array();
        bj::array out;
        out.reserve(items.size());
        bool ok = true;
        for (std::size_t i = 0; i < items.size(); ++i) {
            loc.emplace_back(static_cast<std::int64_t>(i));
            // Elements get no limits, because those of the field concern the list itself. The rule
            // for non-finite numbers is passed down.
            auto v = check_value(element, nullptr, allow_non_finite, items[i], loc, errors);
            loc.pop_back();
            if (v) out.push_back(std::move(*v));
            // The loop goes on after a bad element so that each one is reported with its index.
            // The shortened `out` is never returned, since a single failure discards it.
            ok = ok && v.has_value();
        }
        if (!ok) return std::nullopt;
        return bj::value(std::move(out));
    }

    std::optional<bj::value> map(const FieldType& value_type, const bj::value& in) {
        if (!in.is_object()) return fail("Input should be a valid dictionary", "dict_type");
        bj::object out;
        bool ok = true;
        for (const auto& member : in.get_object()) {
            // The member's key becomes part of the path while its value is checked and is removed
            // again, which leaves the path as the caller had it.
            loc.emplace_back(std::string(member.key()));
            auto v =
                check_value(value_type, nullptr, allow_non_finite, member.value(), loc, errors);
            loc.pop_back();
            if (v) out.emplace(member.key(), std::move(*v));
            ok = ok && v.has_value();
        }
        // As with lists, one refused value refuses the whole map, but only after the remaining
        // members have been checked.
        if (!ok) return std::nullopt;
        return bj::value(std::move(out));
    }

    // Limits apply to what the value is after validation, so an any field is limited too.
    bool within(const Constraints& c, const bj::value& v) {
        // The branch follows the kind of the value, not of the field. Booleans, nulls and objects
        // in an any field match no branch and pass. The first limit that fails ends the check, so
        // a value gets at most one limit error.
        if (v.is_number()) {
            double x = v.to_number<double>();
            // Written as negations so that NaN fails every limit.
            if (c.ge && !(x >= *c.ge))
                return refuse("Input should be greater than or equal to " + limit_text(*c.ge),
                              "greater_than_equal");
            if (c.gt && !(x > *c.gt))
                return refuse("Input should be greater than " + limit_text(*c.gt), "greater_than");
            if (c.le && !(x <= *c.le))
                return refuse("Input should be less than or equal to " + limit_text(*c.le),
                              "less_than_equal");
            if (c.lt && !(x < *c.lt))
                return refuse("Input should be less than " + limit_text(*c.lt), "less_than");
        } else if (v.is_string()) {
            std::size_t n = 0;
            // Counts code points by skipping UTF-8 continuation bytes, which have the form
            // 10xxxxxx. A two-byte letter such as é counts as one.
            for (char ch : v.get_string()) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
            if (c.min_length && n < *c.min_length)
                return refuse("String should have at least " + count(*c.min_length, "character"),
                              "string_too_short");
            if (c.max_length && n > *c.max_length)
                return refuse("String should have at most " + count(*c.max_length, "character"),
                              "string_too_long");
        } else if (v.is_array()) {
            std::size_t n = v.get_array().size();
            std::string tail = " after validation, not " + std::to_string(n);
            if (c.min_length && n < *c.min_length)
                return refuse("List should have at least " + count(*c.min_length, "item") + tail,
                              "too_short");
            if (c.max_length && n > *c.max_length)
                return refuse("List should have at most " + count(*c.max_length, "item") + tail,
                              "too_long");
        }
        return true;
    }

    static std::string count(std::size_t n, const char* noun) {
        return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
    }
};

}  // namespace

std::string limit_text(double x) {
    // Whole limits are written without a decimal point, so 5.0 reads "5". The magnitude bound
    // keeps the cast within int64; larger and fractional values go to double_text.
    if (std::trunc(x) == x && std::fabs(x) < 1e16)
        return std::to_string(static_cast<std::int64_t>(x));
    return json::double_text(x);
}

std::optional<bj::value> check_value(const FieldType& t, const Constraints* c,
                                     bool allow_non_finite, const bj::value& in, Loc& loc,
                                     std::vector<FieldError>& errors) {
    // The checker borrows `loc` and `errors` and lives for this call only. Each nested value gets
    // its own checker over the same path and list.
    Checker k{loc, errors, allow_non_finite};
    std::optional<bj::value> out;
    switch (t.kind) {
        case TypeKind::string:
            out = in.is_string() ? std::optional<bj::value>(in)
                                 : k.fail("Input should be a valid string", "string_type");
            break;
        case TypeKind::integer:
            out = k.integer(in);
            break;
        case TypeKind::number:
            out = k.number(in);
            break;
        case TypeKind::boolean:
            out = in.is_bool() ? std::optional<bj::value>(in)
                               : k.fail("Input should be a valid boolean", "bool_type");
            break;
        case TypeKind::timestamp:
            out = k.timestamp(in);
            break;
        case TypeKind::any:
            // Any value is taken unchanged, and the forms of any_of are not consulted. They only
            // serve the schema.
            out = in;
            break;
        case TypeKind::list:
            out = k.list(*t.element, in);
            break;
        case TypeKind::map:
            out = k.map(*t.element, in);
            break;
        case TypeKind::optional:
            // The limits belong to the inner value; null is never limited.
            if (in.is_null()) return bj::value(nullptr);
            // The limits and the non-finite rule pass through to the inner type, which does the
            // whole check, so nothing is left to do after the switch.
            return check_value(*t.element, c, allow_non_finite, in, loc, errors);
        case TypeKind::enumeration:
            out = k.enumeration(*t.enum_type, in);
            break;
        case TypeKind::record:
            // On refusal `out` stays empty and the errors are already recorded. The non-finite
            // rule is not passed on, because the nested record's fields carry their own.
            if (auto members = check_object(*t.record, in, loc, errors))
                out = bj::value(std::move(*members));
            break;
    }
    // Limits are tested on the converted value and only if the type check succeeded, so a value of
    // the wrong kind yields no second error about its limits.
    if (out && c && !k.within(*c, *out)) return std::nullopt;
    return out;
}

std::optional<bj::value> check_field(const Field& f, const bj::value& in, Loc& loc,
                                     std::vector<FieldError>& errors) {
    // A default checked at construction and a value checked later both come through here, so the
    // two obey the same rules.
    return check_value(*f.type, &f.constraints, f.allow_non_finite, in, loc, errors);
}

std::optional<bj::object> check_object(const RecordType& rt, const bj::value& in, Loc& loc,
                                       std::vector<FieldError>& errors) {
    Checker k{loc, errors};
    if (!in.is_object())
        return k.fail("Input should be a valid dictionary or instance of " + rt.name(),
                      "model_type");
    const bj::object& members = in.get_object();
    // `errors` may already hold entries from sibling values or from the caller. Comparing against
    // the count at entry makes only this object's failures refuse it.
    std::size_t errors_before = errors.size();
    bj::object out;
    out.reserve(rt.fields().size());
    // Iterating the declared fields, not the input, gives the result its field order and leaves
    // unknown members out of it.
    for (const Field& f : rt.fields()) {
        loc.emplace_back(f.name);
        // A member that is present is checked even when it is null, so a null does not trigger the
        // default. It passes only where the field's type accepts null.
        if (const bj::value* given = members.if_contains(f.name)) {
            if (auto v = check_field(f, *given, loc, errors)) out.emplace(f.name, std::move(*v));
        } else if (f.default_value) {
            out.emplace(f.name, *f.default_value);  // a deep copy: no two records share a default
        } else if (f.default_factory) {
            out.emplace(f.name, f.default_factory());
        } else {
            // The field's name is already on the path, so the error points at the missing member
            // itself.
            k.fail("Field required", "missing");
        }
        loc.pop_back();
    }
    // Unknown members are reported after the errors of the declared fields, in the order of the
    // input. Under ignore they were dropped by the loop above without a word.
    if (rt.extra() == Extra::forbid) {
        for (const auto& member : members) {
            if (rt.find_field(member.key())) continue;
            loc.emplace_back(std::string(member.key()));
            k.fail("Extra inputs are not permitted", "extra_forbidden");
            loc.pop_back();
        }
    }
    // The object is given up only now, after each field and extra member has had its chance to
    // report.
    if (errors.size() != errors_before) return std::nullopt;
    return out;
}

}  // namespace ombrel::record::detail
