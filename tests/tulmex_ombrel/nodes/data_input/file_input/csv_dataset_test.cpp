/*
 * Checks how CSV text becomes a DataSet: design ids, column roles, cell values and error messages.
 * The tests hand strings to read(), which adds a file label, a data set name and the roles, and
 * calls read_csv_dataset. Results are compared through the data matrix, whose column 0 holds the
 * design ids, and through the parameter registry. Bad input must end in a ValueError that says
 * where the fault is. parse_cell, which converts a single cell, is also tested by itself.
 */
#include "tulmex_ombrel/nodes/data_input/file_input/csv_dataset.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ombrel::nodes::file_input {
namespace {

using models::ParameterType;
using ::testing::HasSubstr;

CsvReadOptions with_roles(ColumnRoles roles, char delimiter = ',') {
    CsvReadOptions o;
    o.delimiter = delimiter;
    o.roles = std::move(roles);
    o.name = "wing";
    return o;
}

// "pool.csv" is the label that error messages start with; the content comes from text.
models::DataSet read(std::string_view text, ColumnRoles roles = {}, char delimiter = ',') {
    return read_csv_dataset(text, "pool.csv", with_roles(std::move(roles), delimiter));
}

TEST(CsvDataset, ColumnsTakeTheirRolesInFileOrder) {
    // The id stands third in the file, and drag, an objective, comes before the variables, so an
    // order taken from the role lists would show. cost is both objective and constraint, which is
    // allowed, unlike variable and objective together.
    const auto ds = read(
        "drag,span,id,chord,cost,stress\n"
        "0.5,10,7,2,100,3\n"
        "0.6,12,9,3,120,4\n",
        {.id_column = "id",
         .variable_columns = {"span", "chord"},
         .objective_columns = {"drag", "cost"},
         .constraint_columns = {"stress", "cost"}});

    EXPECT_EQ(ds.name(), "wing");
    // The id column moves to the front as 0, and the other five follow in header order with
    // parameter ids 1 to 5.
    EXPECT_EQ(ds.column_ids(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ds.design_ids(), (std::vector<std::int64_t>{7, 9}));
    struct Expect {
        const char* name;
        ParameterType type;
        bool objective, constraint;
    } expected[] = {
        {"drag", ParameterType::EVALUATION, true, false},
        {"span", ParameterType::DESIGN_VARIABLE, false, false},
        {"chord", ParameterType::DESIGN_VARIABLE, false, false},
        {"cost", ParameterType::EVALUATION, true, true},
        {"stress", ParameterType::EVALUATION, false, true},
    };
    const auto& params = ds.registry()->parameters();
    ASSERT_EQ(params.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(params[i].parameter->name, expected[i].name);
        EXPECT_EQ(params[i].parameter->type, expected[i].type) << expected[i].name;
        EXPECT_EQ(params[i].parameter->is_objective, expected[i].objective) << expected[i].name;
        EXPECT_EQ(params[i].parameter->is_constraint, expected[i].constraint) << expected[i].name;
    }
    models::Matrix want(2, 6);
    // The matrix is filled row by row: the id first, then drag, span, chord, cost and stress as
    // they stand in the file.
    want << 7, 0.5, 10, 2, 100, 3, 9, 0.6, 12, 3, 120, 4;
    EXPECT_EQ(ds.data(), want);
    // These are matrix columns, counted with the id at 0, so span is 2 and chord is 3.
    EXPECT_EQ(ds.get_variable_columns(), (models::ColumnIndices{2, 3}));
}

TEST(CsvDataset, WithoutIdColumnDesignsAreNumberedAndEveryColumnIsAnEvaluation) {
    // The generated ids start at 1, not 0, and still take up matrix column 0, which puts a and b
    // at 1 and 2.
    const auto ds = read("a,b\n1,2\n3,4\n5,6\n");
    EXPECT_EQ(ds.design_ids(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(ds.get_evaluation_columns(), (models::ColumnIndices{1, 2}));
    EXPECT_TRUE(ds.get_variable_columns().empty());
}

TEST(CsvDataset, HeaderOnlyGivesNoDesigns) {
    const auto ds = read("x,y\n", {.variable_columns = {"x"}});
    EXPECT_EQ(ds.n_designs(), 0);
    // The generated id column is there even without rows, so id, x and y make three.
    EXPECT_EQ(ds.n_columns(), 3);
}

TEST(CsvDataset, CellValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Empty, blank and quoted empty cells count as missing and read as NaN, neither as zero nor as
    // an error. 1e-400 is too small for a double and becomes 0.0, while 1e400 is refused in the
    // failure table below. 4.9e-324, the smallest positive double, must survive.
    struct Cell {
        const char* text;
        double value;
    } cases[] = {
        {"", nan},       {"  ", nan},         {"NaN", nan},   {"nan", nan},           {"\"\"", nan},
        {"1.5", 1.5},    {" 2 ", 2.0},        {"+3", 3.0},    {"-4e2", -400.0},       {".5", 0.5},
        {"1e-400", 0.0}, {"-inf", -INFINITY}, {"\"7\"", 7.0}, {"4.9e-324", 4.9e-324},
    };
    for (const Cell& c : cases) {
        // The second column is needed: with x alone, an empty cell would leave an empty line,
        // which the parser skips, and there would be no design to check.
        const auto ds = read(std::string("x,y\n") + c.text + ",1\n");
        ASSERT_EQ(ds.n_designs(), 1) << c.text;
        const double v = ds.data()(0, 1);
        // NaN does not equal itself, so EXPECT_EQ would fail for missing cells.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(v)) << c.text;
        else
            EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(CsvDataset, QuotedHeadersAndCellsAreRead) {
    // The delimiter is ';', so "span; m" is one column just because of its quotes. The role names
    // it by its text without the quotes, and the doubled quotes around x come out as single ones.
    const auto ds = read("\"id\";\"span; m\";\"say \"\"x\"\"\"\r\n1;\"2.5\";3\r\n",
                         {.id_column = "id", .variable_columns = {"span; m"}}, ';');
    EXPECT_EQ(ds.registry()->get_parameter(1)->name, "span; m");
    EXPECT_EQ(ds.registry()->get_parameter(2)->name, "say \"x\"");
    ASSERT_EQ(ds.n_designs(), 1);
    EXPECT_EQ(ds.data()(0, 1), 2.5);
    EXPECT_EQ(ds.data()(0, 2), 3.0);
}

TEST(CsvDataset, FailuresNameTheFileAndTheLineOrColumn) {
    struct Bad {
        const char* what;
        std::string text;
        ColumnRoles roles;
        std::string message;
    } cases[] = {
        {"empty file", "", {}, "pool.csv: the file is empty; its first row must be the header"},
        {"blank lines only", "\n\r\n", {}, "pool.csv: the file is empty"},
        {"non-numeric cell",
         "a,b\n1,2\n3,abc\n",
         {},
         "pool.csv: line 3, column 'b': 'abc' is not a number"},
        {"text after a number",
         "a\n1.5kg\n",
         {},
         "pool.csv: line 2, column 'a': '1.5kg' is not a number"},
        {"overflow", "a\n1e400\n", {}, "pool.csv: line 2, column 'a': '1e400' is beyond the range"},
        {"ragged row, short",
         "a,b\n1,2\n3\n",
         {},
         "pool.csv: line 3 has 1 field, expected 2 as in the header"},
        {"ragged row, long", "a,b\n1,2,\n", {}, "pool.csv: line 2 has 3 fields, expected 2"},
        {"listed variable missing",
         "a,b\n1,2\n",
         {.variable_columns = {"c"}},
         "pool.csv: column 'c' of variable_columns is not in the header"},
        {"listed objective missing",
         "a\n1\n",
         {.objective_columns = {"A"}},
         "pool.csv: column 'A' of objective_columns is not in the header"},
        {"listed constraint missing",
         "a\n1\n",
         {.constraint_columns = {"z"}},
         "column 'z' of constraint_columns is not in the header"},
        {"id column missing",
         "a\n1\n",
         {.id_column = "id"},
         "pool.csv: column 'id' of id_column is not in the header"},
        {"variable and objective",
         "a\n1\n",
         {.variable_columns = {"a"}, .objective_columns = {"a"}},
         "pool.csv: column 'a' is in variable_columns and objective_columns"},
        {"id as variable",
         "id,a\n1,2\n",
         {.id_column = "id", .variable_columns = {"id"}},
         "pool.csv: column 'id' is the id_column and cannot be in variable_columns"},
        {"duplicate header", "a,b,a\n", {}, "pool.csv: line 1: the header names column 'a' twice"},
        {"unnamed header column",
         "a,,b\n",
         {},
         "pool.csv: line 1: column 2 of the header has no name"},
        {"missing id",
         "id,a\n1,2\n,3\n",
         {.id_column = "id"},
         "pool.csv: line 3, column 'id': the design id is missing"},
        {"fractional id",
         "id,a\n1.5,2\n",
         {.id_column = "id"},
         "pool.csv: line 2, column 'id': design id '1.5' is not a whole number"},
        {"unclosed quote",
         "a\n1\n\"2\n",
         {},
         "pool.csv: line 3, column 1: quoted field is never closed"},
        {"line counts through quoted breaks",
         "\"a\nA\",b\n1,2\n3,q\n",
         {},
         "pool.csv: line 4, column 'b': 'q' is not a number"},
    };
    for (const Bad& c : cases) {
        try {
            read(c.text, c.roles);
            // Reached just when the text was accepted. ADD_FAILURE does not leave the test, so the
            // remaining cases still run.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ValueError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
        }
    }
}

TEST(CsvDataset, LongCellsAreCutInMessages) {
    try {
        read("a\n" + std::string(500, 'x') + "\n");
        FAIL() << "accepted";
    } catch (const ValueError& e) {
        // The cell alone has 500 characters, so a message under 150 shows that it was cut. The
        // dots come before the closing quote, as part of the quoted cell.
        EXPECT_LT(std::string(e.what()).size(), 150u) << e.what();
        EXPECT_THAT(e.what(), HasSubstr("...'"));
    }
}

TEST(ParseCell, RefusesWhatIsNotANumber) {
    // A refusal is an empty result and not an exception. A decimal comma, hexadecimal and a
    // doubled sign are refused, and "NA" is not a word for a missing value as "nan" is.
    for (const char* text : {"abc", "1,5", "0x10", "1 2", "--1", "+-1", "NA"})
        EXPECT_FALSE(parse_cell(text)) << text;
    EXPECT_EQ(parse_cell(" 1e3 "), 1000.0);
}

}  // namespace
}  // namespace ombrel::nodes::file_input
