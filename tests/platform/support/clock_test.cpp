/*
 * Checks that ISO text survives parsing and formatting, and that parsed times keep their order and
 * distance far into the future.
 */
#include "platform/support/clock.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Clock, IsoTextReadsBackAcrossTheWholeFourDigitRange) {
    // The years past 2262 lie beyond the nanosecond clock of the standard library.
    const char* const texts[] = {
        "1970-01-01T00:00:00",        "2024-03-05T10:20:30.500000", "2262-04-12T12:00:00",
        "2263-01-01T12:00:00.000001", "4048-03-05T10:20:30",        "9999-12-31T12:59:59.999999",
    };
    for (const char* text : texts) {
        auto t = ombrel::parse_iso_text(text);
        ASSERT_TRUE(t) << text;
        // This fixes the output form too: six fraction digits, or none when the fraction is zero.
        EXPECT_EQ(ombrel::iso_text(*t), text);
    }
}

TEST(Clock, LaterTextsAreLaterTimes) {
    auto a = ombrel::parse_iso_text("2262-01-01T12:00:00");
    auto b = ombrel::parse_iso_text("4048-01-01T12:00:00");
    ASSERT_TRUE(a && b);
    EXPECT_LT(*a, *b);
    // 1786 years of 365 days leave out the leap days, so the real distance is larger.
    EXPECT_GT(ombrel::seconds_between(*a, *b), 1786.0 * 365 * 24 * 3600);
}

}  // namespace
