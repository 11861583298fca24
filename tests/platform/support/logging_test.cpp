/*
 * Checks level names, the line format and the threshold by capturing what loggers write.
 * setup_logging changes a threshold shared by all loggers here, so the tests that write lines set
 * it themselves, and the last one puts info back.
 */
#include "platform/support/logging.hpp"

#include <gtest/gtest.h>

#include "text_match.hpp"

using ombrel::support::get_logger;
using ombrel::support::LogCapture;
using ombrel::support::setup_logging;
using Level = spdlog::level::level_enum;

TEST(Logging, LevelNameTable) {
    // Case is ignored, and notset means trace, the lowest level. An unknown name falls back to
    // info, and so does " debug", as spaces are not trimmed.
    const struct {
        const char* name;
        Level level;
    } cases[] = {
        {"debug", Level::debug},  {"DEBUG", Level::debug},       {"Info", Level::info},
        {"warning", Level::warn}, {"warn", Level::warn},         {"WARN", Level::warn},
        {"error", Level::err},    {"critical", Level::critical}, {"fatal", Level::critical},
        {"notset", Level::trace}, {"verbose", Level::info},      {"", Level::info},
        {" debug", Level::info},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ombrel::support::log_level_from_name(c.name), c.level) << '"' << c.name << '"';
}

TEST(Logging, LineFormatCarriesTimeNameAndCapitalLevel) {
    setup_logging("debug");
    LogCapture capture;
    auto log = get_logger("tulmex_ombrel.nodes.registry");
    log->debug("found {} plug-ins", 3);
    log->info("plain");
    log->warn("careful");
    log->error("broken");
    log->critical("fatal");

    auto lines = capture.lines();
    // The arrays below have five entries and are indexed by line, so the count must hold first.
    ASSERT_EQ(lines.size(), 5u);
    // The two groups take the level and the message; the dots of the logger name are escaped to
    // match only dots.
    const std::string form =
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - tulmex_ombrel\.nodes\.registry - ([A-Z]+) - (.*))";
    const char* levels[] = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
    const char* messages[] = {"found 3 plug-ins", "plain", "careful", "broken", "fatal"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto m = ombrel::testing::match_whole(lines[i], form);
        ASSERT_TRUE(m) << lines[i];
        EXPECT_EQ((*m)[1], levels[i]);
        EXPECT_EQ((*m)[2], messages[i]);
    }
}

TEST(Logging, LoggersMadeEarlierFollowALaterSetUp) {
    auto early = get_logger("tulmex_ombrel.test.early");
    // Made before both set-ups, so it must go on receiving lines after each of them.
    LogCapture capture;

    setup_logging("error");
    early->warn("hidden");
    early->error("shown");
    get_logger("tulmex_ombrel.test.late")->info("hidden too");
    EXPECT_EQ(ombrel::support::log_threshold(), Level::err);

    setup_logging("NotSet");
    early->debug("everything now");

    auto lines = capture.lines();
    // Of four messages, the warning and the info line fall below error and are dropped.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" - tulmex_ombrel.test.early - ERROR - shown"), std::string::npos);
    EXPECT_NE(lines[1].find(" - DEBUG - everything now"), std::string::npos);
    // Asking again for a name returns the same logger object.
    EXPECT_EQ(get_logger("tulmex_ombrel.test.early"), early);
    setup_logging("info");
}
