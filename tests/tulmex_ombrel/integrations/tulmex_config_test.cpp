/*
 * Checks how TulmexConfig is filled from environment variables and how the text of each numeric
 * setting is parsed. Tests of from_environment() hold a TulmexEnvironment for their duration, so
 * the settings of the machine running them do not matter. The parse functions are also called
 * directly with tables of accepted and refused text.
 */
#include "tulmex_ombrel/integrations/tulmex_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "platform/support/error.hpp"
#include "tulmex_environment.hpp"

namespace {

using namespace ombrel::integrations;

TEST(TulmexConfig, DefaultsWhenUnset) {
    TulmexEnvironment env({});
    TulmexConfig c = TulmexConfig::from_environment();
    EXPECT_EQ(c.base_url, "http://localhost:12344");
    EXPECT_EQ(c.timeout, 30.0);
    EXPECT_EQ(c.max_retries, 3);
    EXPECT_FALSE(c.api_key);
    EXPECT_EQ(c.request_deadline, 120.0);
    // The limit is kept in bytes: 256 << 20 is 268435456.
    EXPECT_EQ(c.max_body_bytes, 256u << 20);
}

// Numeric variables may have blanks, tabs or newlines around them, but the base URL is taken
// exactly as written. The response limit is given in mebibytes and stored in bytes, so 512 becomes
// 536870912.
TEST(TulmexConfig, ReadsTheEnvironment) {
    TulmexEnvironment env({{"TULMEX_BASE_URL", " http://tool:1/api "},
                           {"TULMEX_TIMEOUT", " 2.5\t"},
                           {"TULMEX_MAX_RETRIES", "\n7 "},
                           {"TULMEX_API_KEY", ""},
                           {"TULMEX_REQUEST_DEADLINE", " 0.5 "},
                           {"TULMEX_MAX_RESPONSE_MB", "512\n"}});
    TulmexConfig c = TulmexConfig::from_environment();
    EXPECT_EQ(c.base_url, " http://tool:1/api ") << "used unchanged";
    EXPECT_EQ(c.timeout, 2.5);
    EXPECT_EQ(c.max_retries, 7);
    ASSERT_TRUE(c.api_key);
    EXPECT_EQ(*c.api_key, "");
    EXPECT_EQ(c.request_deadline, 0.5);
    EXPECT_EQ(c.max_body_bytes, 512u << 20);
}

// The whole text must be one non-negative number, apart from surrounding whitespace. Zero and
// infinity count as valid.
TEST(TulmexConfig, TimeoutText) {
    struct Case {
        const char* text;
        double expected;
    } good[] = {{"30", 30},
                {"0.25", 0.25},
                {" 1e1 ", 10},
                {"+4", 4},
                {".5", 0.5},
                {"0", 0},
                {"inf", std::numeric_limits<double>::infinity()}};
    for (const auto& c : good) EXPECT_EQ(parse_timeout_text(c.text), c.expected) << c.text;
    // Some of these would get through a plain strtod, which reads nan and 0x10 and stops quietly
    // at the s of 1.5s.
    for (const char* bad : {"", "  ", "abc", "1.5s", "1,5", "nan", "-1", "0x10", "++1"})
        EXPECT_THROW(parse_timeout_text(bad), ombrel::ValueError) << bad;
}

// Negative counts parse, unlike negative timeouts. Only whole decimal numbers that fit an int are
// taken, so 1.0 is refused despite its integral value, and 99999999999 for its size.
TEST(TulmexConfig, RetriesText) {
    struct Case {
        const char* text;
        int expected;
    } good[] = {{"3", 3}, {" 0 ", 0}, {"+2", 2}, {"-1", -1}, {"10\n", 10}};
    for (const auto& c : good) EXPECT_EQ(parse_retries_text(c.text), c.expected) << c.text;
    for (const char* bad : {"", "1.0", "1.5", "three", "1e3", "99999999999"})
        EXPECT_THROW(parse_retries_text(bad), ombrel::ValueError) << bad;
}

// The case of 4096 gives 4294967296 bytes, one more than 32 bits can hold, so the result has to
// stay 64 bits wide.
TEST(TulmexConfig, MebibytesText) {
    struct Case {
        const char* text;
        std::uint64_t expected;
    } good[] = {{"1", 1u << 20}, {" 256 ", 256u << 20}, {"+4", 4u << 20}, {"4096", 4ull << 30}};
    for (const auto& c : good) EXPECT_EQ(parse_mebibytes_text(c.text), c.expected) << c.text;
    // Zero is refused here although it is a valid timeout and retry count. 99999999999 is refused
    // even though its byte count, about 1.05e17, would fit 64 bits.
    for (const char* bad : {"", "0", "-1", "1.5", "1e3", "256MB", "99999999999"})
        EXPECT_THROW(parse_mebibytes_text(bad), ombrel::ValueError) << bad;
}

// One variable at a time is bad and the others are unset, so the name in the message can only come
// from the variable under test.
TEST(TulmexConfig, UnparsableVariableFailsCreation) {
    for (auto [name, value] :
         {std::pair{"TULMEX_TIMEOUT", "soon"}, std::pair{"TULMEX_MAX_RETRIES", "many"},
          std::pair{"TULMEX_REQUEST_DEADLINE", "-5"}, std::pair{"TULMEX_MAX_RESPONSE_MB", "0"}}) {
        TulmexEnvironment env(std::map<std::string, std::string>{{name, value}});
        try {
            TulmexConfig::from_environment();
            ADD_FAILURE() << name << " accepted";
        } catch (const ombrel::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

}  // namespace
