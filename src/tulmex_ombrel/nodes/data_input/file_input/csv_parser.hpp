#pragma once
// A reader of delimiter-separated text after RFC 4180: fields may be quoted, a quote inside a
// quoted field is doubled, and quoted fields may hold delimiters and line breaks. Records end at
// CRLF, LF or a lone CR. Lenient where files in the wild differ from the RFC without ambiguity:
// a quote inside an unquoted field is an ordinary character, empty lines are skipped, a UTF-8
// byte-order mark at the start is dropped and the last record needs no line break.
//
//   CsvParser parser(text, ',');
//   std::vector<CsvField> fields;
//   while (parser.next(fields)) use(parser.line(), fields);
//
// Field texts point into the parsed text, or into the parser for fields whose doubled quotes
// were undone; they stay valid until the next call of next().
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/support/error.hpp"

namespace ombrel::nodes::file_input {

struct CsvField {
    std::string_view text;  // without the enclosing quotes, doubled quotes undone
    bool quoted = false;
};

// Malformed text: where (1-based line and byte column) and what.
class CsvSyntaxError : public ValueError {
  public:
    CsvSyntaxError(std::size_t line, std::size_t column, std::string reason);
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }
    const std::string& reason() const { return reason_; }

  private:
    std::size_t line_;
    std::size_t column_;
    std::string reason_;
};

class CsvParser {
  public:
    // `delimiter` must not be a quote or a line-break character (ValueError).
    CsvParser(std::string_view text, char delimiter);

    // Reads the next record into `fields` (replacing its contents); false at the end of the
    // text. Throws CsvSyntaxError for a quoted field that is never closed or is followed by
    // anything but a delimiter or the end of the record.
    bool next(std::vector<CsvField>& fields);

    // The line on which the record last read begins (1-based).
    std::size_t line() const { return record_line_; }

  private:
    void read_quoted(std::vector<CsvField>& fields);
    void read_unquoted(std::vector<CsvField>& fields);
    // Consumes one line break at pos_, if there is one; true when it did.
    bool consume_line_break();
    std::size_t column_of(std::size_t pos) const { return pos - line_start_ + 1; }

    std::string_view text_;
    char delimiter_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::size_t record_line_ = 0;
    // Fields with doubled quotes are rebuilt here; their views are set once the record is
    // complete, because the buffer may move while it grows.
    std::string scratch_;
    struct ScratchSpan {
        std::size_t field, offset, length;
    };
    std::vector<ScratchSpan> scratch_spans_;
};

}  // namespace ombrel::nodes::file_input
