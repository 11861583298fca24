#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace bj = boost::json;
using ombrel::json::Style;
using ombrel::json::Writer;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Each document written through the writer must read exactly as write() gives its DOM.
struct Case {
    const char* name;
    bj::value document;
    std::function<void(Writer&)> write;
};

std::vector<Case> cases() {
    return {
        {"empty object", bj::object{}, [](Writer& w) { w.begin_object().end_object(); }},
        {"empty array", bj::array{}, [](Writer& w) { w.begin_array().end_array(); }},
        {"scalar alone", bj::value("é"), [](Writer& w) { w.string("é"); }},
        {"members of every kind",
         bj::object{{"s", "a\"b\\c\n"},
                    {"t", true},
                    {"f", false},
                    {"n", nullptr},
                    {"i", INT64_MIN},
                    {"j", INT64_MAX},
                    {"d", 0.1},
                    {"e", 1e-05}},
         [](Writer& w) {
             w.begin_object()
                 .key("s")
                 .string("a\"b\\c\n")
                 .key("t")
                 .boolean(true)
                 .key("f")
                 .boolean(false)
                 .key("n")
                 .null()
                 .key("i")
                 .number(INT64_MIN)
                 .key("j")
                 .number(INT64_MAX)
                 .key("d")
                 .number(0.1)
                 .key("e")
                 .number(1e-05)
                 .end_object();
         }},
        {"nesting with empty members",
         bj::object{{"a", bj::array{1, bj::array{}, bj::object{}, bj::array{2, 3}}},
                    {"o", bj::object{{"x", bj::object{}}}},
                    {"z", 0}},
         [](Writer& w) {
             w.begin_object().key("a").begin_array().number(std::int64_t{1});
             w.begin_array().end_array().begin_object().end_object();
             w.begin_array().number(std::int64_t{2}).number(std::int64_t{3}).end_array();
             w.end_array().key("o").begin_object().key("x").begin_object().end_object();
             w.end_object().key("z").number(std::int64_t{0}).end_object();
         }},
        {"non-finite numbers", bj::array{nan, inf, -inf},
         [](Writer& w) { w.begin_array().number(nan).number(inf).number(-inf).end_array(); }},
        {"values made elsewhere, first and later",
         bj::object{{"v", bj::array{1.5, "ü"}}, {"r", bj::object{{"k", nullptr}}}},
         [](Writer& w) {
             w.begin_object().key("v").value(bj::array{1.5, "ü"});
             w.key("r").value(bj::object{{"k", nullptr}}).end_object();
         }},
        {"non-ASCII keys", bj::object{{"größe", 1}, {"\x7f", 2}},
         [](Writer& w) {
             w.begin_object().key("größe").number(std::int64_t{1});
             w.key("\x7f").number(std::int64_t{2}).end_object();
         }},
    };
}

TEST(JsonWriter, WritesWhatTheDocumentWriterWrites) {
    for (Style style : {Style::compact, Style::sse}) {
        for (const Case& c : cases()) {
            std::string text;
            Writer w(text, style);
            c.write(w);
            EXPECT_EQ(text, ombrel::json::write(c.document, style))
                << c.name << (style == Style::sse ? " (sse)" : " (compact)");
        }
    }
}

TEST(JsonWriter, RawTextTakesThePlaceOfOneValue) {
    std::string text = "prefix ";
    Writer w(text);
    w.begin_object().key("a");
    w.raw() += "[1,2]";
    w.key("b").begin_array();
    w.raw() += "{}";
    w.raw() += "7";
    w.end_array().end_object();
    EXPECT_EQ(text, R"(prefix {"a":[1,2],"b":[{},7]})");
}

TEST(JsonWriter, RefusesTheSortedStyle) {
    std::string text;
    EXPECT_THROW(Writer(text, Style::canonical), std::invalid_argument);
}

}  // namespace
