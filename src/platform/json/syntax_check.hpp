#pragma once
// A syntax check of JSON text that builds nothing: it tells whether the text is one well-formed
// JSON value and, when it is not, what it expected or found and where.
//
// Accepted: one value of any kind at the top level with blanks (space, tab, CR, LF) around it,
// and the literals NaN, Infinity and -Infinity as numbers. Refused: empty text, anything but
// blanks after the first value, a leading byte-order mark, control characters (below U+0020)
// inside strings, bad escapes, trailing commas.
//
// The parser is iterative: nesting costs one byte of an explicit stack per level, never a
// native stack frame, so deep or hostile input cannot exhaust the stack. Nesting deeper than the
// bound is not a syntax error but a refusal to go on (JsonNestingTooDeep).
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ombrel::json {

// Deepest nesting of arrays and objects that the check follows.
inline constexpr std::size_t MAX_JSON_NESTING = 1000;

// The first syntax error of a text. Positions count characters (UTF-8 code points), not bytes.
struct JsonSyntaxError {
    std::string message;     // what was expected or found, e.g. "Expecting value"
    std::size_t line = 1;    // from 1; lines end at LF
    std::size_t column = 1;  // from 1
    std::size_t offset = 0;  // from 0, from the start of the text

    // "Expecting value: line 1 column 1 (char 0)".
    std::string describe() const;
};

// Raised when arrays and objects nest deeper than the bound.
class JsonNestingTooDeep : public std::runtime_error {
  public:
    explicit JsonNestingTooDeep(std::size_t bound);
};

// Nothing when `text` is one well-formed JSON value, else its first syntax error. Throws
// JsonNestingTooDeep when nesting exceeds `max_nesting`. Bytes of 0x80 and above are taken as
// parts of UTF-8 characters without further checks (the HTTP layer has validated the encoding).
std::optional<JsonSyntaxError> check_json_syntax(std::string_view text,
                                                 std::size_t max_nesting = MAX_JSON_NESTING);

}  // namespace ombrel::json
