/*
 * Checks a JSON value against a subset of JSON Schema and writes each mismatch as a line that
 * begins with the path to the spot. check_schema wraps the root document in a Checker, whose check
 * calls itself for references, members, items and combined schemas, handing down the path, the
 * list of lines and a depth. Mismatches are collected and not thrown, so one run can report
 * several. The root serves only to look up references and is held by reference, so it must outlive
 * the run.
 */
#include "json_schema_check.hpp"

#include <boost/json/serialize.hpp>
#include <cmath>
#include <regex>
#include <set>
#include <string_view>

namespace ombrel::testing {

namespace bj = boost::json;

namespace {

// Checker::check reports any keyword that is not listed here, so a constraint it cannot test shows
// up and is not skipped in silence. Add a name only together with its check, or when it constrains
// nothing here. "format" stands among the annotations: the content of a "date-time" string is not
// looked at.
const std::set<std::string_view>& known_keywords() {
    static const std::set<std::string_view> known{
        "type", "enum", "const", "properties", "required", "items", "minItems", "maxItems",
        "minLength", "maxLength", "pattern", "minimum", "maximum", "exclusiveMinimum",
        "exclusiveMaximum", "oneOf", "anyOf", "allOf", "not", "$ref", "additionalProperties",
        // annotations
        "title", "description", "default", "example", "examples", "format", "discriminator",
        "$defs", "deprecated", "readOnly", "writeOnly", "contentMediaType"};
    return known;
}

// Boost.JSON stores a number as int64, uint64 or double depending on how it was written, so all
// three kinds count as one here.
bool is_number(const bj::value& v) {
    return v.is_int64() || v.is_uint64() || v.is_double();
}

double number_of(const bj::value& v) {
    if (v.is_int64()) return static_cast<double>(v.get_int64());
    if (v.is_uint64()) return static_cast<double>(v.get_uint64());
    return v.get_double();
}

// Equality with numbers by value, as JSON Schema compares.
bool same(const bj::value& a, const bj::value& b) {
    // Must come before the kind test: 1 and 1.0 are stored as different kinds, and that test would
    // call them unequal.
    if (is_number(a) && is_number(b)) return number_of(a) == number_of(b);
    if (a.kind() != b.kind()) return false;
    if (a.is_array()) {
        const auto &x = a.get_array(), &y = b.get_array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!same(x[i], y[i])) return false;
        return true;
    }
    if (a.is_object()) {
        const auto &x = a.get_object(), &y = b.get_object();
        // Keys are unique within an object, so equal sizes and a match in y for each member of x
        // prove equality, whatever the order of members.
        if (x.size() != y.size()) return false;
        for (const auto& member : x) {
            const bj::value* other = y.if_contains(member.key());
            if (!other || !same(member.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

bool has_type(const bj::value& v, std::string_view type) {
    if (type == "null") return v.is_null();
    if (type == "boolean") return v.is_bool();
    if (type == "string") return v.is_string();
    if (type == "array") return v.is_array();
    if (type == "object") return v.is_object();
    if (type == "number") return is_number(v);
    // A double without a fraction is an integer too: 2.0 passes, 2.5 does not. Infinity equals its
    // own trunc, so isfinite has to rule it out.
    if (type == "integer")
        return v.is_int64() || v.is_uint64() ||
               (v.is_double() && std::isfinite(v.get_double()) &&
                std::trunc(v.get_double()) == v.get_double());
    // An unknown type name fits no value, so check_type reports it.
    return false;
}

// UTF-8 continuation bytes look like 10xxxxxx and are not counted. "é" is the bytes C3 A9: C3 & C0
// is C0 and counts, A9 & C0 is 80 and does not, so the length is 1.
std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string shown(const bj::value& v) {
    std::string text = bj::serialize(v);
    // 77 bytes and three dots make 80, the longest text that is shown whole.
    if (text.size() > 80) text = text.substr(0, 77) + "...";
    return text;
}

// "~1" and "~0" of a JSON pointer's tokens.
std::string unescape(std::string_view token) {
    std::string out;
    // Both escapes are handled in one pass, so the result of one is not read again: "~01" gives
    // "~" and then "1", that is "~1" and not "/".
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size()) {
            out += token[i + 1] == '1' ? '/' : '~';
            ++i;
        } else {
            out += token[i];
        }
    }
    return out;
}

// Follows a reference within the document, one object member per token. For
// "#/components/schemas/Run" it steps from the root to "components", "schemas" and "Run"; "#"
// alone is the root. A reference that does not start with "#", or a missing member, gives nullptr,
// which check reports as unresolved.
const bj::value* resolve(std::string_view ref, const bj::value& root) {
    if (!ref.starts_with("#")) return nullptr;
    ref.remove_prefix(1);
    const bj::value* at = &root;
    while (!ref.empty()) {
        if (ref.front() != '/') return nullptr;
        ref.remove_prefix(1);
        const std::size_t end = ref.find('/');
        const std::string token = unescape(ref.substr(0, end));
        // The rest keeps its leading "/", which the next round expects; an empty rest ends the
        // loop.
        ref = end == std::string_view::npos ? std::string_view{} : ref.substr(end);
        // Arrays are not entered, so a reference such as "#/anyOf/0" stays unresolved.
        if (!at->is_object()) return nullptr;
        at = at->get_object().if_contains(token);
        if (!at) return nullptr;
    }
    return at;
}

class Checker {
  public:
    explicit Checker(const bj::value& root) : root_(root) {}

    // Appends one line to out for each mismatch and leaves it alone when the value fits. `at` is
    // the path inside the value, empty for the whole of it.
    void check(const bj::value& v, const bj::value& schema, const std::string& at,
               std::vector<std::string>& out, int depth = 0) const {
        // A schema that refers to itself would recurse forever on the same value. Members, items
        // and combined schemas add to the depth as well, so a deeply nested value also stops here.
        if (depth > 64) {
            out.push_back(at + ": references nested too deeply");
            return;
        }
        // The schema true accepts everything and false nothing. An "additionalProperties" of false
        // is applied this way.
        if (schema.is_bool()) {
            if (!schema.get_bool()) out.push_back(at + ": no value is allowed here");
            return;
        }
        if (!schema.is_object()) {
            out.push_back(at + ": the schema is not an object: " + shown(schema));
            return;
        }
        const bj::object& s = schema.get_object();
        for (const auto& member : s)
            if (!known_keywords().contains(member.key()))
                out.push_back(at + ": schema keyword outside the checked subset: " +
                              std::string(member.key()));

        // The path stays the same, since a reference moves within the schema and not within the
        // value. Keywords beside "$ref" are still checked afterwards.
        if (const bj::value* ref = s.if_contains("$ref")) {
            const bj::value* target =
                ref->is_string() ? resolve(ref->get_string(), root_) : nullptr;
            if (!target)
                out.push_back(at + ": unresolved reference " + shown(*ref));
            else
                check(v, *target, at, out, depth + 1);
        }
        if (const bj::value* type = s.if_contains("type")) check_type(v, *type, at, out);
        if (const bj::value* values = s.if_contains("enum")) {
            bool found = false;
            for (const bj::value& e : values->as_array()) found = found || same(v, e);
            if (!found) out.push_back(at + ": " + shown(v) + " is not one of " + shown(*values));
        }
        if (const bj::value* c = s.if_contains("const"); c && !same(v, *c))
            out.push_back(at + ": " + shown(v) + " is not " + shown(*c));

        // The kind of the value picks the checks, so keywords meant for another kind have no
        // effect: "minLength" says nothing about a number.
        if (v.is_object()) check_object(v.get_object(), s, at, out, depth);
        if (v.is_array()) check_array(v.get_array(), s, at, out, depth);
        if (v.is_string()) check_string(v.get_string(), s, at, out);
        if (is_number(v)) check_number(number_of(v), s, at, out);
        check_combinations(v, s, at, out, depth);
    }

  private:
    void check_type(const bj::value& v, const bj::value& type, const std::string& at,
                    std::vector<std::string>& out) const {
        bool ok = false;
        // "type" may be one name or a list of names, of which one has to fit.
        if (type.is_string())
            ok = has_type(v, type.get_string());
        else
            for (const bj::value& t : type.as_array()) ok = ok || has_type(v, t.as_string());
        if (!ok) out.push_back(at + ": " + shown(v) + " is not of type " + shown(type));
    }

    void check_object(const bj::object& o, const bj::object& s, const std::string& at,
                      std::vector<std::string>& out, int depth) const {
        if (const bj::value* required = s.if_contains("required"))
            for (const bj::value& name : required->as_array())
                if (!o.contains(name.as_string()))
                    out.push_back(at + ": member " + shown(name) + " is missing");
        const bj::object* properties =
            s.contains("properties") ? &s.at("properties").as_object() : nullptr;
        const bj::value* additional = s.if_contains("additionalProperties");
        for (const auto& member : o) {
            const std::string where = at + "/" + std::string(member.key());
            // "additionalProperties" applies only to members that "properties" does not name. With
            // neither, the member is accepted unchecked. A declared member that is absent is a
            // matter for "required" alone.
            if (const bj::value* p = properties ? properties->if_contains(member.key()) : nullptr)
                check(member.value(), *p, where, out, depth + 1);
            else if (additional)
                check(member.value(), *additional, where, out, depth + 1);
        }
    }

    void check_array(const bj::array& a, const bj::object& s, const std::string& at,
                     std::vector<std::string>& out, int depth) const {
        if (const bj::value* items = s.if_contains("items"))
            for (std::size_t i = 0; i < a.size(); ++i)
                check(a[i], *items, at + "/" + std::to_string(i), out, depth + 1);
        if (const bj::value* n = s.if_contains("minItems");
            n && static_cast<double>(a.size()) < number_of(*n))
            out.push_back(at + ": fewer than " + shown(*n) + " items");
        if (const bj::value* n = s.if_contains("maxItems");
            n && static_cast<double>(a.size()) > number_of(*n))
            out.push_back(at + ": more than " + shown(*n) + " items");
    }

    void check_string(std::string_view text, const bj::object& s, const std::string& at,
                      std::vector<std::string>& out) const {
        // Length is counted in code points and not in bytes, as JSON Schema defines it.
        const auto length = static_cast<double>(code_points(text));
        if (const bj::value* n = s.if_contains("minLength"); n && length < number_of(*n))
            out.push_back(at + ": shorter than " + shown(*n));
        if (const bj::value* n = s.if_contains("maxLength"); n && length > number_of(*n))
            out.push_back(at + ": longer than " + shown(*n));
        if (const bj::value* p = s.if_contains("pattern")) {
            const std::regex re(std::string(p->as_string()), std::regex::ECMAScript);
            // regex_search and not regex_match, because a pattern is not anchored: "b" accepts
            // "abc", while "^b$" does not.
            if (!std::regex_search(text.begin(), text.end(), re))
                out.push_back(at + ": \"" + std::string(text) + "\" does not match " + shown(*p));
        }
    }

    void check_number(double x, const bj::object& s, const std::string& at,
                      std::vector<std::string>& out) const {
        // Looks up one bound and reports it when `fits` refuses it; an absent keyword passes. With
        // a minimum of 1, the value 0 gives "0.000000 breaks minimum 1".
        auto limit = [&](const char* key, auto fits) {
            if (const bj::value* n = s.if_contains(key); n && !fits(number_of(*n)))
                out.push_back(at + ": " + std::to_string(x) + " breaks " + key + " " + shown(*n));
        };
        limit("minimum", [&](double n) { return x >= n; });
        limit("maximum", [&](double n) { return x <= n; });
        limit("exclusiveMinimum", [&](double n) { return x > n; });
        limit("exclusiveMaximum", [&](double n) { return x < n; });
    }

    void check_combinations(const bj::value& v, const bj::object& s, const std::string& at,
                            std::vector<std::string>& out, int depth) const {
        // Checks v against a subschema with a list of its own, so that a failed alternative does
        // not reach `out` directly. The lines are copied to `why` if it is given, and an empty
        // list means that v fits.
        auto fits = [&](const bj::value& sub, std::vector<std::string>* why) {
            std::vector<std::string> local;
            check(v, sub, at, local, depth + 1);
            if (why) why->insert(why->end(), local.begin(), local.end());
            return local.empty();
        };
        // Each part of allOf must hold, so its lines go straight to `out` and the result is not
        // needed.
        if (const bj::value* all = s.if_contains("allOf"))
            for (const bj::value& sub : all->as_array()) fits(sub, &out);
        if (const bj::value* any = s.if_contains("anyOf")) {
            std::vector<std::string> why;
            bool ok = false;
            // fits stands before ok, so each alternative is run even after one has matched; the
            // reasons are shown only if none did.
            for (const bj::value& sub : any->as_array()) ok = fits(sub, &why) || ok;
            if (!ok) {
                out.push_back(at + ": fits none of anyOf:");
                for (auto& line : why) out.push_back("  " + line);
            }
        }
        if (const bj::value* one = s.if_contains("oneOf")) {
            std::vector<std::string> why;
            int matched = 0;
            // All alternatives are counted without stopping early, because a second match is a
            // failure too: exactly one has to fit.
            for (const bj::value& sub : one->as_array()) matched += fits(sub, &why) ? 1 : 0;
            if (matched == 0) {
                out.push_back(at + ": fits none of oneOf:");
                for (auto& line : why) out.push_back("  " + line);
            } else if (matched > 1) {
                out.push_back(at + ": fits " + std::to_string(matched) + " schemas of oneOf");
            }
        }
        // The reasons are dropped here, since a mismatch is what "not" asks for.
        if (const bj::value* negated = s.if_contains("not"); negated && fits(*negated, nullptr))
            out.push_back(at + ": fits the schema under not");
    }

    const bj::value& root_;
};

}  // namespace

void check_schema(const bj::value& value, const bj::value& schema, const bj::value& root,
                  std::vector<std::string>& failures) {
    // The path starts empty, so a line about the whole value begins with ": " and the caller can
    // put its own word in front.
    Checker(root).check(value, schema, "", failures);
}

}  // namespace ombrel::testing
