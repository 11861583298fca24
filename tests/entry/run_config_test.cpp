#include "run_config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/support/error.hpp"

using namespace ombrel::entry;

namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace

TEST(RunConfig, DefaultsWhenNothingIsSet) {
    RunConfig c = config_from_env(env_of({}));
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.port, 8000);
    EXPECT_EQ(c.log_level, "info");
    EXPECT_EQ(c.workers, 1);
    EXPECT_TRUE(c.access_log);
}

TEST(RunConfig, AccessLogIsTrueOnlyForTheWordTrue) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"1", false},
                 {"yes", false}, {"on", false},  {"", false},    {" true", false}};
    for (const auto& c : cases)
        EXPECT_EQ(config_from_env(env_of({{"OMBREL_ACCESS_LOG", c.value}})).access_log, c.on)
            << c.value;
}

TEST(RunConfig, WholeNumbersFromTheEnvironment) {
    struct Case {
        const char* text;
        std::optional<long long> value;
    } cases[] = {
        {"9000", 9000},     {" 9000 ", 9000},     {"+12", 12},           {"-3", -3},
        {"", std::nullopt}, {"  ", std::nullopt}, {"80a", std::nullopt}, {"8.0", std::nullopt},
        {"+", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parse_whole_number(c.text), c.value) << c.text;

    EXPECT_THROW(config_from_env(env_of({{"OMBREL_PORT", ""}})), ombrel::ValueError);
    EXPECT_THROW(config_from_env(env_of({{"OMBREL_WORKERS", "two"}})), ombrel::ValueError);
    EXPECT_EQ(config_from_env(env_of({{"OMBREL_PORT", " 9100"}})).port, 9100);
}

TEST(RunConfig, AllowedHostsAreACommaList) {
    struct Case {
        const char* text;
        std::vector<std::string> hosts;
    } cases[] = {{"*", {"*"}},
                 {"ombrel.example", {"ombrel.example"}},
                 {" a.example , B.example:8000 ", {"a.example", "B.example:8000"}},
                 {"a.example,,b.example,", {"a.example", "b.example"}},
                 {"", {}},
                 {" , ", {}}};
    for (const auto& c : cases)
        EXPECT_EQ(config_from_env(env_of({{"OMBREL_ALLOWED_HOSTS", c.text}})).allowed_hosts,
                  c.hosts)
            << c.text;
    EXPECT_TRUE(config_from_env(env_of({})).allowed_hosts.empty());
}

TEST(RunConfig, ConnectionCountsAreWholeNumbersOfAtLeastOne) {
    EXPECT_EQ(config_from_env(env_of({})).max_connections, 1000);
    EXPECT_EQ(config_from_env(env_of({{"OMBREL_MAX_CONNECTIONS", " 50"}})).max_connections, 50);
    EXPECT_EQ(config_from_env(env_of({})).io_threads, 0);  // the server's default
    EXPECT_EQ(config_from_env(env_of({{"OMBREL_IO_THREADS", "3"}})).io_threads, 3);
    for (const char* name : {"OMBREL_MAX_CONNECTIONS", "OMBREL_IO_THREADS"})
        for (const char* bad : {"0", "-5", "", "many", "1e3"})
            EXPECT_THROW(config_from_env(env_of({{name, bad}})), ombrel::ValueError)
                << name << "=" << bad;
}

TEST(RunConfig, TextVariablesAreTakenAsTheyStand) {
    RunConfig c = config_from_env(env_of({{"OMBREL_HOST", ""}, {"OMBREL_LOG_LEVEL", "DEBUG "}}));
    EXPECT_EQ(c.host, "");
    EXPECT_EQ(c.log_level, "DEBUG ");
}

TEST(RunConfig, CommandLineOverridesOnlyMeaningfulValues) {
    RunConfig c = config_from_env(env_of({{"OMBREL_PORT", "7000"}, {"OMBREL_WORKERS", "3"}}));
    apply_command_line(c,
                       CommandLine{.host = "", .port = 0, .log_level = std::nullopt, .workers = 0});
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.port, 7000);
    EXPECT_EQ(c.workers, 3);
    apply_command_line(
        c, CommandLine{.host = "0.0.0.0", .port = 9000, .log_level = "debug", .workers = 1});
    EXPECT_EQ(c.host, "0.0.0.0");
    EXPECT_EQ(c.port, 9000);
    EXPECT_EQ(c.log_level, "debug");
    EXPECT_EQ(c.workers, 1);
}

TEST(RunConfig, BannerHasFourteenLinesWithTheConfiguredAddress) {
    RunConfig c;
    c.host = "0.0.0.0";
    c.port = 9000;
    std::string b = banner(c);
    std::string rule(60, '=');
    std::string expected = rule + "\nTulmex Ombrel - Production Server\n" + rule +
                           "\nHost: 0.0.0.0\nPort: 9000\nLog Level: info\nWorkers: 1\n\n"
                           "API Documentation:\n"
                           "  - Swagger UI: http://0.0.0.0:9000/docs\n"
                           "  - ReDoc: http://0.0.0.0:9000/redoc\n\n"
                           "Press Ctrl+C to stop the server\n" +
                           rule + "\n";
    EXPECT_EQ(b, expected);
}

TEST(RunConfig, EpilogPadsVariableNamesTo24Characters) {
    std::string e = help_epilog();
    EXPECT_NE(
        e.find(
            "Environment Variables:\n  OMBREL_HOST             Server host (default: 127.0.0.1)\n"),
        std::string::npos);
    EXPECT_NE(
        e.find("  OMBREL_ACCESS_LOG       Enable access logging (default: true)\n\nExamples:\n"),
        std::string::npos);
    EXPECT_NE(
        e.find("  # Bind to all interfaces for Docker deployment\n  run_ombrel --host 0.0.0.0\n"),
        std::string::npos);
}
