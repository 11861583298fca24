// The RFC 4180 reader of delimiter-separated records.
#include "tulmex_ombrel/nodes/data_input/file_input/csv_parser.hpp"

#include <cstdio>
#include <utility>

namespace ombrel::nodes::file_input {
namespace {

// Splits delimited text into records by moving one position, pos_, forward through it. next()
// skips empty lines, then hands each field to read_quoted() or read_unquoted(), which stop on a
// delimiter, a line break or the end of the text. Fields are views into the text where possible;
// those with doubled quotes are rebuilt in a shared buffer. line_ and line_start_ move with each
// line break, inside quotes too, so that errors can name line and column.
std::string describe_char(char c) {
    if (c >= 0x20 && c < 0x7f) return std::string("'") + c + "'";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    return buf;
}

}  // namespace

CsvSyntaxError::CsvSyntaxError(std::size_t line, std::size_t column, std::string reason)
    : ValueError("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                 reason),
      line_(line),
      column_(column),
      reason_(std::move(reason)) {}

CsvParser::CsvParser(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {
    if (delimiter == '"' || delimiter == '\r' || delimiter == '\n')
        throw ValueError("The delimiter cannot be a quote or a line break");
    // line_start_ moves along with pos_, so the first character after the mark is column 1.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = line_start_ = 3;
}

bool CsvParser::consume_line_break() {
    if (pos_ >= text_.size()) return false;
    if (text_[pos_] == '\r') {
        ++pos_;
        // CRLF is taken as one break; counting its two characters separately would put later line
        // numbers off.
        if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    } else if (text_[pos_] == '\n') {
        ++pos_;
    } else {
        return false;
    }
    ++line_;
    line_start_ = pos_;
    return true;
}

// Clearing the scratch buffer is what ends the life of the previous record's rebuilt fields.
bool CsvParser::next(std::vector<CsvField>& fields) {
    fields.clear();
    scratch_.clear();
    scratch_spans_.clear();
    while (consume_line_break()) {
    }
    if (pos_ >= text_.size()) return false;
    // Set after the empty lines are skipped, so line() names the line where the record really
    // starts.
    record_line_ = line_;
    for (;;) {
        // Only a quote as the very first character opens a quoted field; after a blank it is
        // ordinary text.
        if (pos_ < text_.size() && text_[pos_] == '"')
            read_quoted(fields);
        else
            read_unquoted(fields);
        if (pos_ >= text_.size()) break;
        if (text_[pos_] == delimiter_) {
            // When the text ends right after the delimiter, the next round still adds an empty
            // field: "a," gives two fields.
            ++pos_;  // another field follows, possibly empty
            continue;
        }
        consume_line_break();
        break;
    }
    for (const ScratchSpan& s : scratch_spans_)
        fields[s.field].text = std::string_view(scratch_).substr(s.offset, s.length);
    return true;
}

void CsvParser::read_unquoted(std::vector<CsvField>& fields) {
    const std::size_t start = pos_;
    const std::size_t n = text_.size();
    const char* p = text_.data();
    while (pos_ < n) {
        const char c = p[pos_];
        if (c == delimiter_ || c == '\n' || c == '\r') break;
        ++pos_;
    }
    fields.push_back({text_.substr(start, pos_ - start), false});
}

// Enters with pos_ on the opening quote and leaves it just past the closing one. The opening place
// is kept because an unclosed field is only noticed at the end of the text.
void CsvParser::read_quoted(std::vector<CsvField>& fields) {
    const std::size_t open_line = line_;
    const std::size_t open_column = column_of(pos_);
    ++pos_;
    std::size_t segment = pos_;
    bool rebuilt = false;
    std::size_t scratch_offset = 0;
    for (;;) {
        const std::size_t quote = text_.find('"', pos_);
        if (quote == std::string_view::npos)
            throw CsvSyntaxError(open_line, open_column, "quoted field is never closed");
        // Line breaks inside the field still count for the line numbers of later messages.
        for (std::size_t i = pos_; i < quote; ++i) {
            const char c = text_[i];
            // A CR followed by LF is left to the LF, so the pair counts once. Reading i + 1 stays
            // in bounds because i is below quote.
            if (c == '\n' || (c == '\r' && text_[i + 1] != '\n')) {
                ++line_;
                line_start_ = i + 1;
            }
        }
        // For "a""b" the first round appends a and one quote, the next appends b, and the field
        // reads a"b.
        if (quote + 1 < text_.size() && text_[quote + 1] == '"') {
            if (!rebuilt) {
                rebuilt = true;
                scratch_offset = scratch_.size();
            }
            scratch_.append(text_.substr(segment, quote + 1 - segment));  // keeps one quote
            pos_ = segment = quote + 2;
            continue;
        }
        if (rebuilt) {
            scratch_.append(text_.substr(segment, quote - segment));
            // fields.size() is the index of the empty field pushed next, which next() fills in
            // later.
            scratch_spans_.push_back(
                {fields.size(), scratch_offset, scratch_.size() - scratch_offset});
            fields.push_back({std::string_view(), true});
        } else {
            fields.push_back({text_.substr(segment, quote - segment), true});
        }
        pos_ = quote + 1;
        break;
    }
    if (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != delimiter_ && c != '\n' && c != '\r')
            throw CsvSyntaxError(
                line_, column_of(pos_),
                "unexpected character " + describe_char(c) + " after a closing quote");
    }
}

}  // namespace ombrel::nodes::file_input
