#include "platform/json/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/json/float_text.hpp"

namespace bj = boost::json;
using ombrel::json::Style;

TEST(FloatText, ShortestRoundTripDigitsAndLayout) {
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {2.0, "2.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {0.9, "0.9"},
        {1e-4, "0.0001"},
        {1e-5, "1e-05"},
        {5e-05, "5e-05"},
        {1.5e-7, "1.5e-07"},
        {1e16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {123456789.125, "123456789.125"},
        {1e100, "1e+100"},
        {-2.5e-300, "-2.5e-300"},
        {0.30000000000000004, "0.30000000000000004"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.8, "1234567890123456.8"},
        {12345.678, "12345.678"},
        {0.001, "0.001"},
        {0.00012345678901234567, "0.00012345678901234567"},
        {9.999999999999999e-05, "9.999999999999999e-05"},
        {1e22, "1e+22"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(ombrel::json::double_text(c.x), c.text) << c.text;
}

// Every bit pattern reads back as itself, and its digits are the shortest ones that the standard
// library finds for it: two independent shortest-digit algorithms agree.
TEST(FloatText, ShortestDigitsOfArbitraryBitPatterns) {
    std::mt19937_64 rng(20261221);
    for (int i = 0; i < 200'000; ++i) {
        const std::uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (!std::isfinite(x)) continue;
        const std::string text = ombrel::json::double_text(x);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), x) << text;
        char sci[64];
        char* end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
        std::string expected(sci, static_cast<std::size_t>(std::find(sci, end, 'e') - sci));
        std::erase(expected, '.');
        std::erase(expected, '-');
        std::string digits(text.begin(), std::find(text.begin(), text.end(), 'e'));
        std::erase_if(digits, [](char c) { return c == '.' || c == '-'; });
        digits.erase(0, digits.find_first_not_of('0'));
        if (digits.empty()) digits.push_back('0');
        // Positional text pads integral values with zeros and ".0"; the digits are the same.
        while (digits.size() > expected.size() && digits.back() == '0') digits.pop_back();
        ASSERT_EQ(digits, expected) << text;
    }
}

TEST(JsonText, ThreeStylesOfOneValue) {
    bj::object o;
    o["b"] = 1;
    o["a"] = bj::array{0.5, nullptr, true, "x\u00e9\n"};
    bj::value v = o;
    EXPECT_EQ(ombrel::json::write(v, Style::compact),
              "{\"b\":1,\"a\":[0.5,null,true,\"x\u00e9\\n\"]}");
    EXPECT_EQ(ombrel::json::write(v, Style::sse),
              "{\"b\": 1, \"a\": [0.5, null, true, \"x\\u00e9\\n\"]}");
    EXPECT_EQ(ombrel::json::write(v, Style::canonical),
              "{\"a\": [0.5, null, true, \"x\\u00e9\\n\"], \"b\": 1}");
}

TEST(JsonText, EscapesOfAsciiStyles) {
    struct Case {
        std::string in;
        const char* ascii;
        const char* utf8;
    } cases[] = {
        {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
        {"\t\r\b\f", R"("\t\r\b\f")", R"("\t\r\b\f")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")", "\"\\u0001\\u001f\x7f\""},
        {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        {"\xff", R"("\ufffd")", "\"\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string a, u;
        ombrel::json::append_string(a, c.in, true);
        ombrel::json::append_string(u, c.in, false);
        EXPECT_EQ(a, c.ascii);
        EXPECT_EQ(u, c.utf8);
    }
}

// HTTP bodies cannot carry NaN or an infinity, so they become null there (a missing value
// stays readable); the texts that are not strict JSON keep them by name.
TEST(JsonText, NonFiniteNumbers) {
    const bj::value v = bj::object{{"a", bj::array{std::nan(""), 1.5, INFINITY}},
                                   {"b", -INFINITY},
                                   {"c", bj::object{{"d", -std::nan("")}}}};
    const struct {
        Style style;
        const char* text;
    } cases[] = {
        {Style::compact, R"({"a":[null,1.5,null],"b":null,"c":{"d":null}})"},
        {Style::sse, R"({"a": [NaN, 1.5, Infinity], "b": -Infinity, "c": {"d": NaN}})"},
        {Style::canonical, R"({"a": [NaN, 1.5, Infinity], "b": -Infinity, "c": {"d": NaN}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(ombrel::json::write(v, c.style), c.text);
}

TEST(JsonText, CanonicalSortsAtEveryDepth) {
    bj::value v = bj::parse(R"({"z": {"b": 1, "a": [ {"d": 1, "c": 2} ]}, "\u00e9": 1, "Z": 2})");
    EXPECT_EQ(ombrel::json::write(v, Style::canonical),
              "{\"Z\": 2, \"z\": {\"a\": [{\"c\": 2, \"d\": 1}], \"b\": 1}, \"\\u00e9\": 1}");
}
