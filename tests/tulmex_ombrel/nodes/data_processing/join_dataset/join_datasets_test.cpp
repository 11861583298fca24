/*
 * Joins small data sets by rows or by columns and compares the result cell by cell, with NaN equal
 * to NaN. Row joins stack all designs and line up parameters by name and type; column joins match
 * rows by design id and keep the designs found in all inputs. The inputs are tiny tables whose
 * values show which cell came from where. Other tests cover what both modes share: a fresh
 * registry, a single input passing through, and errors that name the input at fault.
 */
#include "tulmex_ombrel/nodes/data_processing/join_dataset/join_datasets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "join_fixtures.hpp"

namespace ombrel::nodes::join_dataset {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

// The second input lists g before f, so its row {3, 300, 30} must be rearranged to {3, NaN, 30,
// 300}. Design 1 occurs in both inputs and stays as two rows: a row join does not merge designs.
TEST(JoinRows, StacksDesignsInInputOrderAndFillsWhatAnInputLacks) {
    const auto a = make("a", {var("x"), eval("f")}, {{1, 0.1, 10}, {2, 0.2, 20}});
    const auto b = make("b", {eval("g"), eval("f")}, {{3, 300, 30}, {1, 100, 11}});
    const models::DataSet joined = join_rows({a, b}, "joined");

    EXPECT_EQ(joined.name(), "joined");
    EXPECT_EQ(parameter_names(joined),
              (Strings{"x:design_variable", "f:evaluation", "g:evaluation"}));
    // Columns are numbered afresh in the result: g was column id 1 in its own input and is 3 here.
    EXPECT_EQ(joined.column_ids(), (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_TRUE(same_values(
        joined.data(),
        matrix({{1, 0.1, 10, kNaN}, {2, 0.2, 20, kNaN}, {3, kNaN, 30, 300}, {1, kNaN, 11, 100}})));
}

TEST(JoinRows, MatchesParametersByNameAndType) {
    // x is a variable in one input and an evaluation in the other: two parameters. t appears
    // twice in the first input; the second input's single t joins the first of them.
    const auto a = make("a", {var("x"), eval("t"), eval("t")}, {{1, 1, 2, 3}});
    // In the joined order x (variable), t, t, x (evaluation), this row {2, 4, 5} puts 5 under the
    // first t and 4 under the last x, and leaves NaN in the other two.
    const auto b = make("b", {eval("x"), eval("t")}, {{2, 4, 5}});
    const models::DataSet joined = join_rows({a, b}, "j");
    EXPECT_EQ(parameter_names(joined),
              (Strings{"x:design_variable", "t:evaluation", "t:evaluation", "x:evaluation"}));
    EXPECT_TRUE(same_values(joined.data(), matrix({{1, 1, 2, 3, kNaN}, {2, kNaN, 5, kNaN, 4}})));
}

TEST(JoinRows, CopiesParameterRecordsIntoANewRegistryAndLeavesInputsAlone) {
    const auto a = make("a",
                        {var("x", {.lower_bound = 0.0, .upper_bound = 2.0, .unit = "m"}),
                         eval("f", {.is_objective = true})},
                        {{1, 1, 1}});
    const auto b = make("b", {eval("g", {.is_constraint = true})}, {{2, 5}});
    const models::DataSet joined = join_rows({a, b}, "j");

    EXPECT_NE(joined.registry(), a->registry());
    // Adding g to the joined registry must not grow the registry of the first input, which still
    // holds x and f.
    EXPECT_EQ(a->registry()->size(), 2u);
    const models::Parameter* x = joined.registry()->get_parameter(1);
    EXPECT_EQ(x->lower_bound, 0.0);
    EXPECT_EQ(x->upper_bound, 2.0);
    EXPECT_EQ(x->unit, "m");
    // Indices count the design id as column 0, so x is 1, f is 2 and g is 3. The objective and
    // constraint flags must survive the copy for these lookups to work.
    EXPECT_EQ(joined.get_objective_columns(), (models::ColumnIndices{2}));
    EXPECT_EQ(joined.get_constraint_columns(), (models::ColumnIndices{3}));
    EXPECT_EQ(a->n_designs(), 1);
}

TEST(JoinColumns, KeepsDesignsInEveryInputInTheFirstInputsOrder) {
    const auto a = make("a", {var("x")}, {{1, 0.1}, {2, 0.2}, {3, 0.3}, {4, 0.4}});
    // The value 99 marks this x, so it would stand out if it replaced the first input's values.
    const auto b = make("b", {eval("f"), var("x")}, {{3, 30, 99}, {1, 10, 99}, {4, 40, 99}});
    // Designs 1 and 4 are in all three inputs. This one lists 4 before 1, yet the result runs 1, 4
    // as in the first input; design 7 is dropped because the others lack it.
    const auto c = make("c", {eval("g")}, {{4, 400}, {1, 100}, {7, 700}});
    const models::DataSet joined = join_columns({a, b, c}, "j");

    // b's x has a name already taken, so a's values stay.
    EXPECT_EQ(parameter_names(joined),
              (Strings{"x:design_variable", "f:evaluation", "g:evaluation"}));
    EXPECT_TRUE(same_values(joined.data(), matrix({{1, 0.1, 10, 100}, {4, 0.4, 40, 400}})));
    EXPECT_EQ(joined.column_ids(), (std::vector<std::int64_t>{0, 1, 2, 3}));
}

// Each row of the first input looks up its partner in the later ones, so a repeated id there is
// unambiguous. A repeat in a later input is an error, as the failure table shows.
TEST(JoinColumns, RepeatedIdsInTheFirstInputEachFindTheirMatch) {
    const auto a = make("a", {eval("f")}, {{5, 1}, {5, 2}});
    const auto b = make("b", {eval("g")}, {{5, 9}});
    EXPECT_TRUE(same_values(join_columns({a, b}, "j").data(), matrix({{5, 1, 9}, {5, 2, 9}})));
}

TEST(JoinColumns, NoCommonDesignGivesNoRowsButAllColumns) {
    const auto a = make("a", {eval("f")}, {{1, 1}});
    const auto b = make("b", {eval("g")}, {{2, 2}});
    const models::DataSet joined = join_columns({a, b}, "j");
    EXPECT_EQ(joined.n_designs(), 0);
    // The design id counts as a column: id, f and g remain although no row does.
    EXPECT_EQ(joined.n_columns(), 3);
}

TEST(Join, ASingleInputComesOutWithTheSameValues) {
    // The NaN checks that a missing value passes through both modes unchanged.
    const auto a = make("a", {var("x"), eval("f")}, {{1, 0.5, kNaN}, {2, 0.25, 3}});
    for (JoinMode mode : {JoinMode::ROWS, JoinMode::COLUMNS}) {
        const models::DataSet joined = join_datasets({a}, mode, "j");
        EXPECT_TRUE(same_values(joined.data(), a->data()));
        EXPECT_EQ(parameter_names(joined), parameter_names(*a));
    }
}

TEST(Join, Failures) {
    const auto a = make("a", {eval("f")}, {{1, 1}});
    // Design 1 has two rows here, so a column join could not tell which value of g to take.
    const auto twice = make("twice", {eval("g")}, {{1, 1}, {1, 2}});
    // NaN cannot be turned into an integer id, so this row has nothing to match on.
    const auto no_id = make("no_id", {eval("g")}, {{kNaN, 1}});
    auto reg = std::make_shared<models::ParameterRegistry>();
    // The registry is empty, so column id 9 has no description to copy from.
    const auto unknown = std::make_shared<const models::DataSet>(
        "loose", matrix({{1, 2}}), std::vector<std::int64_t>{0, 9}, reg);
    // Messages count inputs from 1 but rows and columns from 0: the second input is "input 2",
    // while its first row is "row 0". The unknown column is tried in both positions and both
    // modes, so neither path may skip the check.
    struct Bad {
        const char* what;
        DataSets inputs;
        JoinMode mode;
        const char* message;
    } cases[] = {
        {"nothing to join, rows",
         {},
         JoinMode::ROWS,
         "No data sets to join: connect at least one data set to the input 'dataset'"},
        {"nothing to join, columns", {}, JoinMode::COLUMNS, "No data sets to join"},
        {"repeated id in a later input",
         {a, twice},
         JoinMode::COLUMNS,
         "input 2 ('twice'): design id 1 appears more than once"},
        {"missing design id",
         {a, no_id},
         JoinMode::COLUMNS,
         "input 2 ('no_id'): Design id in row 0 is not a finite 64-bit integer"},
        {"column of unknown parameter, rows",
         {a, unknown},
         JoinMode::ROWS,
         "input 2 ('loose'): column 1 has parameter id 9, which its registry does not describe"},
        {"column of unknown parameter, columns",
         {unknown, a},
         JoinMode::COLUMNS,
         "input 1 ('loose'): column 1 has parameter id 9"},
    };
    for (const Bad& c : cases) {
        try {
            join_datasets(c.inputs, c.mode, "j");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ValueError& e) {
            // Just part of the text is compared, which lets the table shorten messages that go on
            // further.
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
        }
    }
}

TEST(JoinMode, ParsesItsTwoValues) {
    EXPECT_EQ(parse_join_mode("rows"), JoinMode::ROWS);
    EXPECT_EQ(parse_join_mode("columns"), JoinMode::COLUMNS);
    // Matching is case-sensitive.
    EXPECT_THROW(parse_join_mode("Rows"), ValueError);
}

}  // namespace
}  // namespace ombrel::nodes::join_dataset
