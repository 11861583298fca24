// The iterative JSON syntax checker and the location of its first error.
#include "platform/json/syntax_check.hpp"

#include <vector>

namespace ombrel::json {

namespace {

// A syntax error at a byte position; turned into a located JsonSyntaxError at the end.
struct Failure {
    // Points at a string literal, so throwing a Failure copies no text; locate makes the owned
    // copy.
    const char* message;
    // Byte index into the text, from 0 up to and including its size when the input ends too early.
    std::size_t pos;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads one text once, front to back. The methods share i_, which only moves forward, and stack_,
// which remembers the open containers in place of recursion. The first problem throws a Failure
// and ends the run.
class Checker {
  public:
    Checker(std::string_view text, std::size_t max_nesting) : s_(text), max_(max_nesting) {}

    void run() {
        // Tested first because the mark would otherwise be reported as a missing value.
        if (s_.starts_with("\xEF\xBB\xBF")) throw Failure{"Unexpected byte-order mark", 0};
        skip_blanks();
        // For [1,2] the first pass opens the array, the second reads 1 and takes the comma, the
        // third reads 2, closes the array and leaves the loop.
        for (;;) {
            // A value is expected at i_; containers that open here loop back for their first
            // element, everything else completes a value.
            if (!value_start()) continue;
            if (!after_value()) continue;
            break;
        }
        skip_blanks();
        if (i_ != s_.size()) throw Failure{"Extra data", i_};
    }

  private:
    // The '\0' at the end of the text equals no character that callers compare with, so running
    // out of input takes the same error path as a wrong character.
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    bool at_end() const { return i_ >= s_.size(); }

    void skip_blanks() {
        while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
    }

    void open(char kind) {
        // Tested before the push, so exactly max_ levels are allowed: with a bound of 2, [[]]
        // passes and the third bracket of [[[ throws. This is no Failure, so check_json_syntax
        // lets it through to its caller.
        if (stack_.size() >= max_) throw JsonNestingTooDeep(max_);
        stack_.push_back(kind);
        ++i_;
        skip_blanks();
    }

    // Parses the value at i_. False when it opened a container whose first element comes next;
    // true when a whole value (scalar or empty container) was read.
    bool value_start() {
        if (at_end()) throw Failure{"Expecting value", i_};
        switch (s_[i_]) {
            case '{':
                open('{');
                // open has already skipped blanks, so { } counts as empty too.
                if (peek() == '}') {
                    stack_.pop_back();
                    ++i_;
                    return true;
                }
                // Leaves i_ at the member's value, which the next value_start call reads.
                member_key();
                return false;
            case '[':
                open('[');
                if (peek() == ']') {
                    stack_.pop_back();
                    ++i_;
                    return true;
                }
                // An array cut off here, such as a lone [, fails in the next value_start call with
                // "Expecting value".
                return false;
            case '"':
                string();
                return true;
            case 'n':
                return literal("null");
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'N':
                return literal("NaN");
            case 'I':
                return literal("Infinity");
            case '-':
                // Must come before number(), which would refuse the minus for lack of a digit. The
                // 9 is the minus and the eight letters.
                if (s_.substr(i_ + 1).starts_with("Infinity")) {
                    i_ += 9;
                    return true;
                }
                number();
                return true;
            // Any other character goes to number(), which reports "Expecting value" unless it is a
            // digit.
            default:
                number();
                return true;
        }
    }

    // Only the prefix is compared: in nullx the word passes, and the x is then refused as extra
    // data, or as a missing comma inside a container.
    bool literal(std::string_view word) {
        if (!s_.substr(i_).starts_with(word)) throw Failure{"Expecting value", i_};
        i_ += word.size();
        return true;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][-+]?[0-9]+)? ; optional parts that do not complete are
    // left for the caller to see as what follows the number.
    void number() {
        const std::size_t start = i_;
        std::size_t j = i_;
        if (j < s_.size() && s_[j] == '-') ++j;
        if (j >= s_.size() || !is_digit(s_[j])) throw Failure{"Expecting value", start};
        // A leading zero stands alone, so 01 reads as 0 and the 1 is left over as an error for the
        // caller.
        if (s_[j] == '0')
            ++j;
        else
            while (j < s_.size() && is_digit(s_[j])) ++j;
        // The point is taken only together with a digit after it; 1. stops before the point.
        if (j + 1 < s_.size() && s_[j] == '.' && is_digit(s_[j + 1])) {
            j += 2;
            while (j < s_.size() && is_digit(s_[j])) ++j;
        }
        if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
            // k looks ahead and j follows only once a digit is found. In 1.5e+ j stays at 3, so
            // the e is what the caller sees next.
            std::size_t k = j + 1;
            if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
            if (k < s_.size() && is_digit(s_[k])) {
                while (k < s_.size() && is_digit(s_[k])) ++k;
                j = k;
            }
        }
        i_ = j;
    }

    void string() {
        // Kept because an unterminated string is reported at its opening quote, not at the end of
        // the text.
        const std::size_t quote = i_;
        std::size_t j = i_ + 1;
        for (;;) {
            if (j >= s_.size()) throw Failure{"Unterminated string starting at", quote};
            const char c = s_[j];
            if (c == '"') break;
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                throw Failure{"Invalid control character at", j};
            if (c != '\\') {
                ++j;
                continue;
            }
            // A backslash as the last byte has no escape to judge, so the string counts as
            // unterminated.
            if (j + 1 >= s_.size()) throw Failure{"Unterminated string starting at", quote};
            const char e = s_[j + 1];
            if (e == 'u') {
                // Checks the four digits at j+2 to j+5, with the bound tested before each read;
                // the error points at the backslash.
                for (std::size_t k = j + 2; k < j + 6; ++k)
                    if (k >= s_.size() || !is_hex(s_[k]))
                        throw Failure{"Invalid \\uXXXX escape", j};
                j += 6;
            } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                       e == 'r' || e == 't') {
                j += 2;
            } else {
                throw Failure{"Invalid \\escape", j};
            }
        }
        i_ = j + 1;
    }

    // At a member's key: the key, blanks, the colon and blanks before the value.
    void member_key() {
        if (peek() != '"') throw Failure{"Expecting property name enclosed in double quotes", i_};
        string();
        skip_blanks();
        if (peek() != ':') throw Failure{"Expecting ':' delimiter", i_};
        ++i_;
        skip_blanks();
    }

    // After a complete value: closes finished containers. False when the next element's value
    // comes next, true when the top-level value is complete.
    bool after_value() {
        // One call can close several containers: after the 1 in [[1]] both brackets are popped
        // here and the empty stack ends the loop.
        while (!stack_.empty()) {
            skip_blanks();
            const bool object = stack_.back() == '{';
            const char close = object ? '}' : ']';
            const char c = peek();
            if (c == close) {
                stack_.pop_back();
                ++i_;
                continue;
            }
            if (c != ',') throw Failure{"Expecting ',' delimiter", i_};
            // Remembered so that a trailing comma is reported where it stands: byte 6 in {"a":1,}.
            const std::size_t comma = i_;
            ++i_;
            skip_blanks();
            // Has to precede member_key and the next value_start, which would report the closing
            // bracket as a missing name or value.
            if (peek() == close)
                throw Failure{object ? "Illegal trailing comma before end of object"
                                     : "Illegal trailing comma before end of array",
                              comma};
            if (object) member_key();
            return false;
        }
        return true;
    }

    std::string_view s_;
    std::size_t max_;
    std::size_t i_ = 0;
    // Holds '{' or '[' for each open container, innermost last; after_value picks the expected
    // closing character from it.
    std::vector<char> stack_;
};

// Recounts from the start of the text, so the checker needs no line or column bookkeeping while it
// reads. In {"é":} the error is at byte 6, but é takes two bytes, so the offset is 5 and the
// column 6.
JsonSyntaxError locate(std::string_view text, const Failure& f) {
    JsonSyntaxError e{.message = f.message};
    std::size_t since_newline = 0;
    for (std::size_t k = 0; k < f.pos && k < text.size(); ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte belongs to the character before
        ++e.offset;
        // Only LF starts a line; a CR counts as a character of its line.
        if (b == '\n') {
            ++e.line;
            since_newline = 0;
        } else {
            ++since_newline;
        }
    }
    e.column = since_newline + 1;
    return e;
}

}  // namespace

std::string JsonSyntaxError::describe() const {
    return message + ": line " + std::to_string(line) + " column " + std::to_string(column) +
           " (char " + std::to_string(offset) + ")";
}

JsonNestingTooDeep::JsonNestingTooDeep(std::size_t bound)
    : std::runtime_error("JSON text nests deeper than " + std::to_string(bound) + " levels") {}

std::optional<JsonSyntaxError> check_json_syntax(std::string_view text, std::size_t max_nesting) {
    try {
        Checker(text, max_nesting).run();
    } catch (const Failure& f) {
        return locate(text, f);
    }
    return std::nullopt;
}

}  // namespace ombrel::json
