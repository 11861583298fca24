// The writer of the three JSON texts and the string escaping they share.
#include "platform/json/text.hpp"

#include <algorithm>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/json/float_text.hpp"

namespace ombrel::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned code) {
    char buf[6] = {'\\',
                   'u',
                   kHex[(code >> 12) & 0xF],
                   kHex[(code >> 8) & 0xF],
                   kHex[(code >> 4) & 0xF],
                   kHex[code & 0xF]};
    out.append(buf, 6);
}

// Decodes one UTF-8 sequence at s[i]; returns the code point (U+FFFD when invalid) and advances i.
unsigned decode_utf8(std::string_view s, size_t& i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    // Zero marks a byte that cannot lead: continuation bytes, 0xC0 and 0xC1 (only overlong forms)
    // and 0xF5 up. ASCII also lands here, so callers must pass a byte of 0x80 or above.
    int len = b0 < 0xC2 ? 0 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : b0 < 0xF5 ? 4 : 0;
    if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
        // Each failure skips one byte only, so a good character after a broken lead survives: 0xC3
        // followed by A gives U+FFFD and then A.
        ++i;
        return 0xFFFD;
    }
    // Keeps the payload bits of the lead: five, four or three for lengths 2, 3 and 4. For E2 82
    // AC, cp goes from 0x2 to 0x82 to 0x20AC.
    unsigned cp = b0 & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Two-byte forms need no test, since leads below 0xC2 are already refused. The range test
    // still matters for lead 0xF4, where F4 90 80 80 would be 0x110000.
    bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<size_t>(len);
    return cp;
}

// The inverse of decode_utf8, for code points up to 0x10FFFF: 0x20AC becomes E2 82 AC. A valid
// sequence therefore leaves append_string with the bytes it came in with.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Walks the value depth first and appends to the caller's string. value() calls array() and
// object(), which call it again for each child, so the call depth follows the nesting of the
// value.
struct TextWriter {
    std::string& out;
    Style style;

    const char* comma() const { return style == Style::compact ? "," : ", "; }
    const char* colon() const { return style == Style::compact ? ":" : ": "; }
    bool ascii() const { return style != Style::compact; }

    void value(const boost::json::value& v) {
        switch (v.kind()) {
            case boost::json::kind::null:
                out += "null";
                break;
            case boost::json::kind::bool_:
                out += v.get_bool() ? "true" : "false";
                break;
            case boost::json::kind::int64:
                integer(v.get_int64());
                break;
            case boost::json::kind::uint64:
                integer(v.get_uint64());
                break;
            case boost::json::kind::double_:
                number(v.get_double());
                break;
            case boost::json::kind::string:
                append_string(out, v.get_string(), ascii());
                break;
            case boost::json::kind::array:
                array(v.get_array());
                break;
            case boost::json::kind::object:
                object(v.get_object());
                break;
        }
    }

    template <class Int>
    void integer(Int i) {
        // The longest 64-bit integers take 20 characters, so to_chars cannot run out of room. It
        // writes no terminator, hence the explicit length.
        char buf[24];
        out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
    }

    void number(double d) {
        // Decided before append_double, which would spell the value by name.
        if (style == Style::compact && !std::isfinite(d))
            out += "null";
        else
            append_double(out, d);
    }

    void array(const boost::json::array& a) {
        out += '[';
        bool first = true;
        for (const auto& e : a) {
            if (!first) out += comma();
            first = false;
            value(e);
        }
        out += ']';
    }

    // Both member orders in object() go through here, so they differ in sequence only, not in
    // form.
    void member(std::string_view key, const boost::json::value& v, bool first) {
        if (!first) out += comma();
        append_string(out, key, ascii());
        out += colon();
        value(v);
    }

    void object(const boost::json::object& o) {
        out += '{';
        if (style == Style::canonical) {
            // Sorts pointers, leaving the source object untouched and copying no values. Keys are
            // unique within a Boost.JSON object, so the order has no ties, and equal objects give
            // the same text whatever their insertion order.
            std::vector<const boost::json::key_value_pair*> members;
            members.reserve(o.size());
            for (const auto& kv : o) members.push_back(&kv);
            // Byte order of UTF-8 equals code-point order.
            std::sort(members.begin(), members.end(),
                      [](auto* a, auto* b) { return a->key() < b->key(); });
            bool first = true;
            for (auto* kv : members) {
                member(kv->key(), kv->value(), first);
                first = false;
            }
        } else {
            bool first = true;
            // The other styles keep the order in which the object iterates.
            for (const auto& kv : o) {
                member(kv.key(), kv.value(), first);
                first = false;
            }
        }
        out += '}';
    }
};

}  // namespace

// Alternates between copying a plain run and handling the one character that stopped it. Every
// pass moves i forward, and an empty string gives just the two quotes.
void append_string(std::string& out, std::string_view s, bool ascii) {
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // Copy the longest run that needs no escape in one go.
        size_t run = i;
        while (run < s.size()) {
            auto c = static_cast<unsigned char>(s[run]);
            // Without ascii, bytes from 0x80 up still stop the run, although valid ones are not
            // escaped: they must pass through decode_utf8 so that broken sequences are replaced.
            // 0x7F stops it only with ascii.
            if (c < 0x20 || c == '"' || c == '\\' || (ascii && c >= 0x7F) || (!ascii && c >= 0x80))
                break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        // The continue in each case belongs to the outer while, so a short escape skips the
        // general handling below.
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            case '\b':
                out += "\\b";
                ++i;
                continue;
            case '\f':
                out += "\\f";
                ++i;
                continue;
            default:
                break;
        }
        // Has to come before decode_utf8, which would turn these one-byte characters into U+FFFD.
        if (c < 0x20 || c == 0x7F) {
            append_u_escape(out, c);
            ++i;
            continue;
        }
        unsigned cp = decode_utf8(s, i);
        if (!ascii) {
            append_utf8(out, cp);
        } else if (cp >= 0x10000) {
            unsigned v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
    }
    out += '"';
}

// Appends without clearing out, which lets Writer::value place a document in the middle of its
// text.
void write_to(std::string& out, const boost::json::value& v, Style style) {
    TextWriter{out, style}.value(v);
}

std::string write(const boost::json::value& v, Style style) {
    std::string out;
    write_to(out, v, style);
    return out;
}

}  // namespace ombrel::json
