#include "platform/json/syntax_check.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <random>
#include <string>
#include <vector>

namespace ombrel::json {
namespace {

TEST(JsonSyntaxCheck, AcceptsEveryKindOfSingleValue) {
    const std::vector<std::string> accepted = {
        "{}",
        "[]",
        R"({"theme": "dark", "layout": "grid"})",
        " \t\r\n[1, -2, 3.5, -0.25e+3, 1E5, 0, -0]\n ",
        R"("")",
        R"("quote \" backslash \\ slash \/ \b\f\n\r\t \u00e9 \uD83D\uDE00")",
        "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"",
        "true",
        "false",
        "null",
        "42",
        "NaN",
        "Infinity",
        "-Infinity",
        R"([NaN, Infinity, -Infinity, {"x": -Infinity}])",
        R"({"a": {"b": [[], {}, [{"c": null}]]}, "d": "\u0000"})",
        "\"tab\x7F delete is not a control character\"",
    };
    for (const std::string& text : accepted)
        EXPECT_EQ(check_json_syntax(text), std::nullopt) << text;
}

struct Refused {
    std::string text;
    std::string described;
};

TEST(JsonSyntaxCheck, ReportsWhatItExpectedAndWhere) {
    const std::vector<Refused> cases = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"   ", "Expecting value: line 1 column 4 (char 3)"},
        {"{} {}", "Extra data: line 1 column 4 (char 3)"},
        {"1 2", "Extra data: line 1 column 3 (char 2)"},
        {"01", "Extra data: line 1 column 2 (char 1)"},
        {"\xEF\xBB\xBF{}", "Unexpected byte-order mark: line 1 column 1 (char 0)"},
        {"[1, 2", "Expecting ',' delimiter: line 1 column 6 (char 5)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"[1,]", "Illegal trailing comma before end of array: line 1 column 3 (char 2)"},
        {R"({"a": 1,})", "Illegal trailing comma before end of object: line 1 column 8 (char 7)"},
        {"{'a': 1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {R"({"a" 1})", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", "Expecting ':' delimiter: line 3 column 7 (char 18)"},
        {R"(["abc)", "Unterminated string starting at: line 1 column 2 (char 1)"},
        {"\"a\\", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"\"a\nb\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {R"("\x")", "Invalid \\escape: line 1 column 2 (char 1)"},
        {R"("\u12G4")", "Invalid \\uXXXX escape: line 1 column 2 (char 1)"},
        {"tru", "Expecting value: line 1 column 1 (char 0)"},
        {"nan", "Expecting value: line 1 column 1 (char 0)"},
        {"-NaN", "Expecting value: line 1 column 1 (char 0)"},
        {"-", "Expecting value: line 1 column 1 (char 0)"},
        {".5", "Expecting value: line 1 column 1 (char 0)"},
        {"1.", "Extra data: line 1 column 2 (char 1)"},
        {"[1e]", "Expecting ',' delimiter: line 1 column 3 (char 2)"},
        {"[", "Expecting value: line 1 column 2 (char 1)"},
        {"[,1]", "Expecting value: line 1 column 2 (char 1)"},
        {R"({"a": })", "Expecting value: line 1 column 7 (char 6)"},
        // Positions count characters: the accented letter is one, though it takes two bytes.
        {"[\"\xC3\xA9\", x]", "Expecting value: line 1 column 7 (char 6)"},
        {"[\"\xC3\xA9\",\n\"\xC3\xA9\" x]", "Expecting ',' delimiter: line 2 column 5 (char 10)"},
        // A carriage return does not end a line.
        {"1\r\n2", "Extra data: line 2 column 1 (char 3)"},
    };
    for (const Refused& c : cases) {
        auto error = check_json_syntax(c.text);
        ASSERT_TRUE(error.has_value()) << c.text;
        EXPECT_EQ(error->describe(), c.described) << c.text;
    }
}

std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open;
    s += "0";
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(JsonSyntaxCheck, FollowsNestingUpToTheBoundAndRefusesDeeper) {
    EXPECT_EQ(check_json_syntax(nested(MAX_JSON_NESTING, "[", "]")), std::nullopt);
    EXPECT_EQ(check_json_syntax(nested(MAX_JSON_NESTING, R"({"k": )", "}")), std::nullopt);
    EXPECT_THROW(check_json_syntax(nested(MAX_JSON_NESTING + 1, "[", "]")), JsonNestingTooDeep);
    EXPECT_THROW(check_json_syntax(nested(MAX_JSON_NESTING + 1, R"({"k": )", "}")),
                 JsonNestingTooDeep);
    // Far beyond any native stack: a recursive parser would crash here.
    EXPECT_THROW(check_json_syntax(std::string(2'000'000, '[')), JsonNestingTooDeep);
    EXPECT_EQ(check_json_syntax(std::string(2'000'000, '['), 3'000'000)->message,
              "Expecting value");
}

// Random texts over a JSON-ish alphabet, compared with Boost.JSON's verdict. The alphabet leaves
// out NaN and Infinity (which Boost.JSON refuses) and unpaired \u surrogates (the same).
TEST(JsonSyntaxCheck, AgreesWithAFullParserOnRandomTexts) {
    const std::vector<std::string> tokens = {
        "{",  "}",    "[",  "]",   ",",       ":", "\"",       "\"k\"", "\"v\"",   "0",    "1",
        "9",  "-",    ".",  "e",   "E",       "+", " ",        "\n",    "\t",      "true", "false",
        "nu", "null", "\\", "\\n", "\\u00e9", "x", "\xC3\xA9", "\x01",  "12.5e-3", "\r"};
    std::mt19937 rng(20240611);
    boost::json::parse_options options;
    options.max_depth = 100'000;
    int valid = 0;
    for (int round = 0; round < 40'000; ++round) {
        std::string text;
        const int length = static_cast<int>(rng() % 12);
        for (int i = 0; i < length; ++i) text += tokens[rng() % tokens.size()];
        boost::system::error_code ec;
        boost::json::parse(text, ec, {}, options);
        const auto error = check_json_syntax(text);
        ASSERT_EQ(!ec, !error.has_value()) << "text: " << text;
        if (error) {
            ASSERT_LE(error->offset, text.size()) << text;
            ASSERT_GE(error->line, 1u);
            ASSERT_GE(error->column, 1u);
        } else {
            ++valid;
        }
    }
    EXPECT_GT(valid, 100);  // the comparison covered accepted texts too, not only refusals
}

TEST(JsonSyntaxCheck, NeverFailsOnArbitraryBytes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20'000; ++round) {
        std::string text(rng() % 64, '\0');
        for (char& c : text) c = static_cast<char>(rng() % 256);
        std::optional<JsonSyntaxError> error;
        ASSERT_NO_THROW(error = check_json_syntax(text));
        if (error) {
            ASSERT_LE(error->offset, text.size());
        }
    }
}

}  // namespace
}  // namespace ombrel::json
