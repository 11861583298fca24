// The JSON syntax check of UI-store texts against Boost.JSON's parser: wherever both define the
// answer they must agree on whether a text is JSON. Where they differ by design the oracle is
// set up or consulted so that it does not judge:
//   - NaN, Infinity and -Infinity are numbers to the check and not to Boost.JSON: texts that
//     contain those words are not compared;
//   - the check takes bytes from 0x80 up as parts of characters without looking further (the
//     HTTP layer has checked the encoding), so the oracle allows invalid UTF-8;
//   - "\uD800" and other lone surrogates are well-formed escapes to the check, while Boost.JSON
//     refuses them, and after a leading surrogate anything but a trailing one is a plain syntax
//     error there: texts with a surrogate escape are not compared;
//   - Boost.JSON refuses numbers whose exponent does not fit its counter (exponent_overflow),
//     which the grammar allows and the check accepts: not compared;
//   - both stop at the same depth, but the check raises JsonNestingTooDeep where Boost.JSON
//     reports too_deep.
// A refusal must also be located inside the text.
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json/syntax_check.hpp"

namespace {

namespace bj = boost::json;

enum class Verdict { valid, invalid, too_deep, no_answer };

Verdict boost_verdict(std::string_view text) {
    bj::parse_options options;
    options.max_depth = ombrel::json::MAX_JSON_NESTING;
    options.allow_invalid_utf8 = true;
    unsigned char buffer[4096];
    bj::monotonic_resource resource(buffer, sizeof buffer);
    boost::system::error_code ec;
    bj::parse(text, ec, &resource, options);
    if (!ec) return Verdict::valid;
    if (ec == bj::error::too_deep) return Verdict::too_deep;
    if (ec == bj::error::exponent_overflow) return Verdict::no_answer;
    return Verdict::invalid;
}

// \uD800 to \uDFFF, by the letters alone (an escaped backslash before them is not told apart).
bool has_surrogate_escape(std::string_view text) {
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    for (auto at = text.find("\\u"); at != text.npos; at = text.find("\\u", at + 1)) {
        std::string_view code = text.substr(at + 2, 4);
        if (code.size() == 4 && (code[0] == 'd' || code[0] == 'D') && hex(code[2]) &&
            hex(code[3]) && std::string_view("89abcdefABCDEF").find(code[1]) != code.npos)
            return true;
    }
    return false;
}

std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Verdict ours;
    try {
        auto error = ombrel::json::check_json_syntax(text);
        ours = error ? Verdict::invalid : Verdict::valid;
        if (error) {
            if (error->offset > characters(text) || error->line == 0 || error->column == 0)
                std::abort();
        }
    } catch (const ombrel::json::JsonNestingTooDeep&) {
        ours = Verdict::too_deep;
    }

    if (text.find("NaN") != text.npos || text.find("Infinity") != text.npos ||
        has_surrogate_escape(text))
        return 0;
    Verdict theirs = boost_verdict(text);
    if (theirs != Verdict::no_answer && theirs != ours) std::abort();
    return 0;
}
