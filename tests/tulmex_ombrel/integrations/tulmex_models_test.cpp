/*
 * Checks the reading of the tool's JSON into DesignsOfRun and DesignRuns, and the Number type that
 * holds their numeric members. Reading is strict about members that are known and silent about
 * those that are not; a missing or mistyped one raises a WireFormatError whose message starts with
 * its path. Number remembers whether a value was written as an integer or a float, and truncated()
 * yields a 64-bit id or throws. The last test builds on that to look up a run's name by its id.
 */
#include "tulmex_ombrel/integrations/tulmex_models.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace ombrel::integrations;
namespace bj = boost::json;

// Mixes integers and floats on purpose and includes members the models do not know: extra,
// tool_only and tool_version. PoolPathsReachIntoDesigns replaces exact fragments of this text, so
// a change in its spelling or spacing has to be carried over there.
const char* kFirstExample = R"({
  "constraints": [{"comperator": "<=", "considered": true, "dbid": 40, "name": "d", "extra": 1}],
  "design_variables": [
    {"active": true, "dbid": 10, "lower_bound": 0, "name": "a", "upper_bound": 10.5},
    {"active": false, "dbid": 11.0, "lower_bound": -1.5, "name": "b", "upper_bound": 1}],
  "designs": [{
    "constraints": [{"limit": 1.0, "monitor": 0.25, "state": "satisfied"}],
    "dbid": 7.9, "design_variables": [1, 2.5], "evaluations": [3, -4.75],
    "name": "Design_7", "runid": 3.0, "state": "completed", "tool_only": {"x": [1, 2]}}],
  "evaluations": [{"dbid": 20, "name": "c", "objective": true},
                  {"dbid": 21, "name": "d", "objective": false}],
  "tool_version": "9.1"
})";

TEST(TulmexModels, ReadsAPoolKeepingIntegersAndFloatsApart) {
    DesignsOfRun pool = DesignsOfRun::from_json(bj::parse(kFirstExample));
    ASSERT_EQ(pool.design_variables.size(), 2u);
    // The bound written as 0 stays an integer and 10.5 a float, though both can be read through
    // as_double().
    EXPECT_TRUE(pool.design_variables[0].lower_bound.is_integer());
    EXPECT_EQ(pool.design_variables[0].lower_bound.as_double(), 0.0);
    EXPECT_FALSE(pool.design_variables[0].upper_bound.is_integer());
    EXPECT_FALSE(pool.design_variables[1].active);
    EXPECT_EQ(pool.design_variables[1].dbid.truncated(), 11);
    ASSERT_EQ(pool.designs.size(), 1u);
    const Design& d = pool.designs[0];
    EXPECT_EQ(d.dbid.truncated(), 7);
    EXPECT_EQ(d.runid, Number(3.0));
    EXPECT_EQ(d.design_variables, (std::vector<Number>{Number(1), Number(2.5)}));
    EXPECT_EQ(d.evaluations[1].as_double(), -4.75);
    EXPECT_EQ(d.constraints[0].monitor.as_double(), 0.25);
    EXPECT_EQ(pool.constraints[0].comperator, "<=");
    EXPECT_TRUE(pool.evaluations[0].objective);

    // Written back, it reads the same (members the system does not know are gone).
    bj::value again = pool.to_json();
    EXPECT_FALSE(again.as_object().contains("tool_version"));
    // The comparison is between two written forms, because the original text holds members that
    // reading drops.
    EXPECT_EQ(DesignsOfRun::from_json(again).to_json(), again);
    // Boost.JSON does not treat the integer 3 and the double 3.0 as equal, so this line and the
    // next also check that each number kept its kind through the round trip.
    EXPECT_EQ(again.at("designs").at(0).at("runid"), bj::value(3.0));
    EXPECT_EQ(again.at("designs").at(0).at("design_variables").at(0), bj::value(1));
}

// The tool may write the same id as 3 or 3.0, and callers must get 3 either way. The unknown owner
// member is ignored.
TEST(TulmexModels, RunIdAsIntegerOrFloat) {
    for (const char* text : {R"({"runs": [{"name": "r", "runid": 3}]})",
                             R"({"runs": [{"name": "r", "runid": 3.0, "owner": "x"}]})"}) {
        DesignRuns runs = DesignRuns::from_json(bj::parse(text));
        ASSERT_EQ(runs.runs.size(), 1u) << text;
        EXPECT_EQ(runs.runs[0].runid.truncated(), 3) << text;
        EXPECT_EQ(runs.runs[0].name, "r");
    }
}

// The path joins member names with dots and gives list positions in brackets, counted from 0. An
// error in the outermost value has no path in front. Nothing is converted: the string "3" and the
// value true are both refused as numbers.
TEST(TulmexModels, MissingOrMistypedMemberNamesItsPath) {
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {"[]", "expected an object, got list"},
        {"{}", "runs: field required"},
        {R"({"runs": {}})", "runs: expected a list, got object"},
        {R"({"runs": [{"name": "r"}]})", "runs[0].runid: field required"},
        {R"({"runs": [{"name": "r", "runid": "3"}]})",
         "runs[0].runid: expected a number, got string"},
        {R"({"runs": [{"name": 5, "runid": 3}]})", "runs[0].name: expected a string, got number"},
        {R"({"runs": [{"name": "r", "runid": true}]})",
         "runs[0].runid: expected a number, got boolean"},
        {R"({"runs": [{"name": "r", "runid": 1}, null]})", "runs[1]: expected an object, got null"},
    };
    for (const auto& c : cases) {
        try {
            DesignRuns::from_json(bj::parse(c.json));
            ADD_FAILURE() << c.json << " was accepted";
        } catch (const WireFormatError& e) {
            // The full message is compared, so its wording and path format are part of what
            // callers may rely on.
            EXPECT_STREQ(e.what(), c.message) << c.json;
        }
    }
}

// Each case breaks one fragment of the valid example, which leaves a single cause for the error.
// Renaming objective or designs makes the original member missing, while the unknown new name goes
// unmentioned.
TEST(TulmexModels, PoolPathsReachIntoDesigns) {
    struct Case {
        const char* replace;  // text in kFirstExample
        const char* with;
        const char* message;
    } cases[] = {
        {R"("monitor": 0.25)", R"("monitor": "high")",
         "designs[0].constraints[0].monitor: expected a number, got string"},
        {R"("evaluations": [3, -4.75])", R"("evaluations": [3, null])",
         "designs[0].evaluations[1]: expected a number, got null"},
        {R"("considered": true)", R"("considered": 1)",
         "constraints[0].considered: expected a boolean, got number"},
        {R"("objective": false)", R"("objective_flag": false)",
         "evaluations[1].objective: field required"},
        {R"("designs": [{)", R"("designz": [{)", "designs: field required"},
    };
    for (const auto& c : cases) {
        std::string text = kFirstExample;
        // If the fragment were no longer in the example, find would return npos and replace would
        // throw std::out_of_range, so a stale case fails instead of testing unchanged text.
        text.replace(text.find(c.replace), std::string(c.replace).size(), c.with);
        try {
            DesignsOfRun::from_json(bj::parse(text));
            ADD_FAILURE() << c.with << " was accepted";
        } catch (const WireFormatError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(TulmexModels, NumbersTruncateTowardZero) {
    struct Case {
        Number n;
        std::int64_t expected;
    } cases[] = {{Number(7.9), 7},
                 {Number(-2.5), -2},
                 {Number(3), 3},
                 {Number(-0.9), 0},
                 {Number(INT64_MIN), INT64_MIN},
                 {Number(9007199254740993.0), 9007199254740992}};
    for (const auto& c : cases) EXPECT_EQ(c.n.truncated(), c.expected) << c.n.as_double();
    // 9223372036854775808.0 is 2^63, one past the largest int64_t, and marks the exact upper edge;
    // INT64_MIN above is still accepted. Infinity and NaN have no integer value at all.
    for (double bad : {1e300, -1e19, 9223372036854775808.0, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(Number(bad).truncated(), ombrel::ValueError) << bad;
    // Beyond the signed range only a float holds it.
    Number huge = DesignRuns::from_json(
                      bj::parse(R"({"runs": [{"name": "r", "runid": 18446744073709551615}]})"))
                      .runs[0]
                      .runid;
    // The id is the largest unsigned 64-bit value, too big for int64_t, so it is kept as a float
    // and refuses truncation just like 1e300.
    EXPECT_FALSE(huge.is_integer());
    EXPECT_THROW(huge.truncated(), ombrel::ValueError);
}

// A run is found by its id truncated toward zero, the first in the tool's order winning; a run
// whose id has no 64-bit value is passed over rather than failing the search.
TEST(TulmexModels, RunNameMatchesTheTruncatedIdOfTheFirstRun) {
    const DesignRuns runs = DesignRuns::from_json(bj::parse(R"({"runs": [
        {"name": "huge", "runid": 1e300},
        {"name": "seven", "runid": 7.9},
        {"name": "seven again", "runid": 7},
        {"name": "minus two", "runid": -2.5},
        {"name": "zero", "runid": -0.9}]})"));
    // Looking up 7 finds "seven" with id 7.9, although a later run has exactly 7. Looking up 8 or
    // -3 finds nothing, which rules out rounding and flooring, and INT64_MAX finds nothing because
    // 1e300 is not clamped to it.
    struct Case {
        std::int64_t runid;
        std::optional<std::string> name;
    } cases[] = {{7, "seven"},      {-2, "minus two"},  {0, "zero"},
                 {8, std::nullopt}, {-3, std::nullopt}, {INT64_MAX, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(runs.run_name(c.runid), c.name) << c.runid;
    EXPECT_EQ(DesignRuns{}.run_name(0), std::nullopt);
}

}  // namespace
