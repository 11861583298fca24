/*
 * Checks the CSV parser, which gives one record per call to next() and returns false at the end of
 * the text. parse_all gathers the fields of each record with its line number, and a table compares
 * both for many forms of input. The other tests cover the quoted flag, field text that has to be
 * rebuilt, the position in syntax errors and the refused delimiters.
 */
#include "tulmex_ombrel/nodes/data_input/file_input/csv_parser.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrel::nodes::file_input {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct Parsed {
    Rows rows;
    std::vector<std::size_t> lines;
};

// next() fills the same vector again for each record, so the text of the fields is copied into
// strings before the next call.
Parsed parse_all(std::string_view text, char delimiter = ',') {
    CsvParser parser(text, delimiter);
    std::vector<CsvField> fields;
    Parsed out;
    while (parser.next(fields)) {
        std::vector<std::string> row;
        for (const CsvField& f : fields) row.emplace_back(f.text);
        out.rows.push_back(std::move(row));
        out.lines.push_back(parser.line());
    }
    return out;
}

struct Case {
    const char* what;
    std::string text;
    char delimiter;
    Rows rows;
    std::vector<std::size_t> lines;
};

TEST(CsvParser, ReadsRecordsAfterTheRfc) {
    const Case cases[] = {
        {"plain LF", "a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}, {1, 2}},
        {"CRLF, no final break", "a,b\r\n1,2", ',', {{"a", "b"}, {"1", "2"}}, {1, 2}},
        {"lone CR", "a\r1\r", ',', {{"a"}, {"1"}}, {1, 2}},
        {"delimiter inside quotes", "\"x,y\",2\n", ',', {{"x,y", "2"}}, {1}},
        {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", ',', {{"say \"hi\"", "\""}}, {1}},
        {"line breaks inside quotes count as lines",
         "\"one\ntwo\",1\r\n\"three\r\nfour\",2\n5,6\n",
         ',',
         {{"one\ntwo", "1"}, {"three\r\nfour", "2"}, {"5", "6"}},
         {1, 3, 5}},
        {"empty and trailing fields", ",a,\n\"\",", ',', {{"", "a", ""}, {"", ""}}, {1, 2}},
        {"empty lines are skipped", "\n\na\n\r\n\nb\n\n", ',', {{"a"}, {"b"}}, {3, 6}},
        {"byte-order mark dropped", "\xEF\xBB\xBFid,x\n", ',', {{"id", "x"}}, {1}},
        {"quote inside an unquoted field is a character",
         "5'10\",x\n",
         ',',
         {{"5'10\"", "x"}},
         {1}},
        {"other delimiter", "a;b,c;\"d;e\"\n", ';', {{"a", "b,c", "d;e"}}, {1}},
        {"tab delimiter keeps blanks", " a\t b \n", '\t', {{" a", " b "}}, {1}},
        {"empty text", "", ',', {}, {}},
    };
    for (const Case& c : cases) {
        Parsed p = parse_all(c.text, c.delimiter);
        EXPECT_EQ(p.rows, c.rows) << c.what;
        EXPECT_EQ(p.lines, c.lines) << c.what;
    }
}

TEST(CsvParser, MarksQuotedFields) {
    // Fields 0 and 1 both have empty text; the quoted flag alone tells "" from nothing at all.
    CsvParser parser("\"\",,\"a\"\"b\"", ',');
    std::vector<CsvField> f;
    ASSERT_TRUE(parser.next(f));
    ASSERT_EQ(f.size(), 3u);
    EXPECT_TRUE(f[0].quoted);
    EXPECT_FALSE(f[1].quoted);
    EXPECT_TRUE(f[2].quoted);
    EXPECT_EQ(f[2].text, "a\"b");
    EXPECT_FALSE(parser.next(f));
}

TEST(CsvParser, RebuiltFieldsSurviveLaterGrowthOfTheRecord) {
    // Several fields with doubled quotes in one record: each view must point at its own text
    // after the buffer has grown.
    std::string text;
    // Builds "v""0","v""1" and so on. A doubled quote stands for one character, so the text of
    // such a field is not a plain slice of the input and has to be put together elsewhere.
    for (int i = 0; i < 50; ++i) text += fmt::format("{}\"v\"\"{}\"", i ? "," : "", i);
    CsvParser parser(text, ',');
    std::vector<CsvField> f;
    ASSERT_TRUE(parser.next(f));
    ASSERT_EQ(f.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(f[i].text, "v\"" + std::to_string(i));
}

TEST(CsvParser, SyntaxErrorsNameLineAndColumn) {
    struct Bad {
        std::string text;
        std::size_t line, column;
        std::string reason;
    } cases[] = {
        {"a,b\n1,\"open\n2,3\n", 2, 3, "quoted field is never closed"},
        {"a,b\n\"x\"y,2\n", 2, 4, "unexpected character 'y' after a closing quote"},
        // The column counts from the last line break inside the field.
        {"h\n\"a\nbc\" ,1\n", 3, 4, "unexpected character ' ' after a closing quote"},
    };
    for (const Bad& c : cases) {
        CsvParser parser(c.text, ',');
        std::vector<CsvField> f;
        try {
            // The error comes from next() and not from the constructor, so the loop first reads
            // the good header record and then meets the fault.
            while (parser.next(f)) {
            }
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const CsvSyntaxError& e) {
            EXPECT_EQ(e.line(), c.line) << c.text;
            EXPECT_EQ(e.column(), c.column) << c.text;
            EXPECT_EQ(e.reason(), c.reason) << c.text;
        }
    }
}

TEST(CsvParser, RefusesQuoteOrLineBreakAsDelimiter) {
    // The constructor refuses these at once, whatever the text: a quote or line break already has
    // a meaning in CSV and could not be told from a separator.
    for (char d : {'"', '\n', '\r'}) EXPECT_THROW(CsvParser("a", d), ValueError) << int(d);
}

}  // namespace
}  // namespace ombrel::nodes::file_input
