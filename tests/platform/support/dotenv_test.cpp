/*
 * Checks the dotenv format with a table of texts, then the applying and loading of a file. The
 * format cases look names up in a map, so they do not depend on the machine. The other two tests
 * change the real process environment, so they first set or clear the variables they use.
 */
#include "platform/support/dotenv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

using ombrel::support::DotenvEntry;
using ombrel::support::DotenvFile;

namespace {

using Env = std::map<std::string, std::string>;

// Parses with env standing in for the process environment. The lookup returns nullopt for an
// absent name and an empty string for a name set to nothing, so the parser can tell the two apart.
DotenvFile parse_with(std::string_view text, const Env& env) {
    return ombrel::support::parse_dotenv(
        text, [&env](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
}

struct Case {
    const char* name;
    std::string text;
    Env env;
    // In file order with repeats kept: A=1 followed by A=2 gives two entries.
    std::vector<DotenvEntry> entries;
    // Line numbers count from 1; a value that spans lines is reported by the line it starts on.
    std::vector<int> skipped;
};

}  // namespace

TEST(Dotenv, ParsesTheFormat) {
    // In an unquoted value # starts a comment only after white space, so a#b stays whole. Single
    // quotes keep everything literally; double quotes decode escapes but leave an unknown one such
    // as \q as written. Expansion asks the environment first, then earlier entries. The :- default
    // also replaces an empty value, and $HOME without braces is left alone. An unclosed quote
    // costs only its own line, so B=ok after it is still read.
    const Case cases[] = {
        {"plain and trimmed",
         "A=1\nB = two words  \n  C=3",
         {},
         {{"A", "1"}, {"B", "two words"}, {"C", "3"}},
         {}},
        {"comments and blank lines",
         "# heading\n\n   \t\nA=1 # note\nB=a#b\nC=#x\nD= # only a comment\nE=x\t# tab before\n",
         {},
         {{"A", "1"}, {"B", "a#b"}, {"C", "#x"}, {"D", ""}, {"E", "x"}},
         {}},
        {"export prefix",
         "export A=1\nexport\tB='x'\nexport=3\nexportC=4\n",
         {},
         {{"A", "1"}, {"B", "x"}, {"export", "3"}, {"exportC", "4"}},
         {}},
        {"empty values", "A=\nB=''\nC=\"\"\n", {}, {{"A", ""}, {"B", ""}, {"C", ""}}, {}},
        {"single quotes are literal",
         "A='${X} \\n \"q\" # kept' # dropped\n",
         {{"X", "no"}},
         {{"A", "${X} \\n \"q\" # kept"}},
         {}},
        {"double-quote escapes",
         R"(A="a\nb\tc\rd\"e\\f\$g\q'h" )",
         {},
         {{"A", "a\nb\tc\rd\"e\\f$g\\q'h"}},
         {}},
        {"quoted values span lines",
         "A=\"one\ntwo\"\nB='x\ny'\nC=3\n",
         {},
         {{"A", "one\ntwo"}, {"B", "x\ny"}, {"C", "3"}},
         {}},
        {"expansion",
         "A=${HOME}/x\nB=\"${A}-y\"\nC=${MISSING}z\nD=${MISSING:-fall back}\nE=$HOME\nF=${A\n",
         {{"HOME", "/h"}},
         {{"A", "/h/x"},
          {"B", "/h/x-y"},
          {"C", "z"},
          {"D", "fall back"},
          {"E", "$HOME"},
          {"F", "${A"}},
         {}},
        {"environment before earlier file values",
         "A=file\nB=${A}\nC=${EMPTY:-d}${EMPTY}.\n",
         {{"A", "env"}, {"EMPTY", ""}},
         {{"A", "file"}, {"B", "env"}, {"C", "d."}},
         {}},
        {"later assignment wins for expansion",
         "A=1\nA=2\nB=${A}\n",
         {},
         {{"A", "1"}, {"A", "2"}, {"B", "2"}},
         {}},
        {"windows line ends",
         "A=1\r\nB=\"q\" \r\nC='x'\r\n",
         {},
         {{"A", "1"}, {"B", "q"}, {"C", "x"}},
         {}},
        {"utf-8 kept as bytes",
         "\xEF\xBB\xBF"
         "A=h\xC3\xA9llo\nB=\"\xE2\x82\xAC\"\n",
         {},
         {{"A", "h\xC3\xA9llo"}, {"B", "\xE2\x82\xAC"}},
         {}},
        {"malformed lines are skipped",
         "=novalue\n1A=x\nNOEQ\nA='unterminated\nB=ok\nC=\"x\" junk\nD=\"open\n",
         {},
         {{"B", "ok"}},
         {1, 2, 3, 4, 6, 7}},
        {"junk after a multi-line value skips to the end of its last line",
         "A=\"x\ny\" junk\nB=ok\n",
         {},
         {{"B", "ok"}},
         {1}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_with(c.text, c.env);
        EXPECT_EQ(parsed.entries, c.entries) << c.name;
        EXPECT_EQ(parsed.skipped_lines, c.skipped) << c.name;
    }
}

// A variable that is set but empty counts as present and is kept too.
TEST(Dotenv, ApplyNeverOverwritesTheProcessEnvironment) {
    ::setenv("OMBREL_DOTENV_T_KEEP", "from env", 1);
    ::setenv("OMBREL_DOTENV_T_EMPTY", "", 1);
    ::unsetenv("OMBREL_DOTENV_T_NEW");
    auto file = parse_with(
        "OMBREL_DOTENV_T_KEEP=file\nOMBREL_DOTENV_T_EMPTY=file\n"
        "OMBREL_DOTENV_T_NEW=first\nOMBREL_DOTENV_T_NEW=second\n",
        {});

    auto set = ombrel::support::apply_dotenv(file);

    // The second value of the new name must replace the first, although the variable is already
    // set by then, and the name is reported once.
    EXPECT_EQ(set, std::vector<std::string>{"OMBREL_DOTENV_T_NEW"});
    EXPECT_STREQ(std::getenv("OMBREL_DOTENV_T_KEEP"), "from env");
    EXPECT_STREQ(std::getenv("OMBREL_DOTENV_T_EMPTY"), "");
    EXPECT_STREQ(std::getenv("OMBREL_DOTENV_T_NEW"), "second");
}

TEST(Dotenv, LoadsAFileAndReportsAMissingOne) {
    // The process id keeps test runs going on at the same time from sharing a file.
    auto path = std::filesystem::temp_directory_path() /
                ("ombrel_dotenv_" + std::to_string(::getpid()) + ".env");
    {
        // The inner scope closes the stream, so the text is on disk before it is loaded.
        std::ofstream out(path);
        out << "OMBREL_DOTENV_T_FILE=\"${OMBREL_DOTENV_T_BASE}/data\"\n";
    }
    ::setenv("OMBREL_DOTENV_T_BASE", "/srv", 1);
    ::unsetenv("OMBREL_DOTENV_T_FILE");

    EXPECT_TRUE(ombrel::support::load_dotenv(path));
    EXPECT_STREQ(std::getenv("OMBREL_DOTENV_T_FILE"), "/srv/data");
    // A missing file is reported by the return value, not by an exception.
    EXPECT_FALSE(ombrel::support::load_dotenv(path.string() + ".missing"));
    std::filesystem::remove(path);
}
