/*
 * Checks that a data set exported as JSON reads back with the same values, columns and parameters,
 * and that malformed documents are refused with a message that locates the mistake. The round-trip
 * tests build a data set with exported(), send it through the reader and compare both sides with
 * expect_same(). Two entries are used: read_json_dataset takes text, and dataset_from_json takes a
 * document that is already parsed. Both are given a file name for messages and the name of the
 * resulting data set.
 */
#include "tulmex_ombrel/nodes/data_input/file_input/json_dataset.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <limits>

#include "platform/json/text.hpp"
#include "platform/support/error.hpp"

namespace ombrel::nodes::file_input {
namespace {

namespace bj = boost::json;
using models::ParameterType;
using ::testing::HasSubstr;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two variables with bounds, an objective+constraint evaluation, and a registry parameter that
// has no column; `missing` puts a NaN into the data.
models::DataSet exported(bool missing) {
    // Ids follow the order of the calls: span is 1, chord 2, drag 3 and unused 4. The column_ids
    // below rely on this, so adding a parameter in between would shift their meaning.
    auto reg = std::make_shared<models::ParameterRegistry>();
    reg->add_parameter("span", ParameterType::DESIGN_VARIABLE,
                       {.lower_bound = 0.5, .upper_bound = 2.0});
    reg->add_parameter("chord", ParameterType::DESIGN_VARIABLE, {.lower_bound = 0.0});
    reg->add_parameter("drag", ParameterType::EVALUATION,
                       {.is_objective = true, .is_constraint = true});
    reg->add_parameter("unused", ParameterType::EVALUATION);
    // The comma list fills the matrix row by row, one design per row with its id first. Columns 2
    // and 3 hold drag and chord, ids 3 and 2, deliberately out of id order so that mixing up
    // position and id shows. The value that can be missing is the drag of design 11, at row 1,
    // column 2.
    models::Matrix m(2, 4);
    m << 10, 0.75, 1.5, 3.25, 11, 1.0, missing ? kNaN : 2.0, 4.0;
    return models::DataSet(
        models::DataSetFields{.name = "pool",
                              .description = "exported",
                              .created_date = parse_iso_text("2024-05-01T10:00:00"),
                              .updated_date = parse_iso_text("2024-05-01T10:00:01.5"),
                              .data = m,
                              .column_ids = {0, 1, 3, 2},
                              .registry = reg});
}

// Compares cell by cell because NaN is unequal to itself: a plain matrix comparison would report a
// difference for two data sets that miss the same value.
bool same_values(const models::Matrix& a, const models::Matrix& b) {
    // The shapes have to agree first, as the loop uses the size of a to index b as well.
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (Eigen::Index i = 0; i < a.size(); ++i) {
        const double x = a.data()[i], y = b.data()[i];
        if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
    }
    return true;
}

// Compares everything but the data set's name, which the reader takes from its caller and not from
// the document.
void expect_same(const models::DataSet& got, const models::DataSet& want) {
    EXPECT_TRUE(same_values(got.data(), want.data()));
    EXPECT_EQ(got.column_ids(), want.column_ids());
    EXPECT_EQ(got.description(), want.description());
    EXPECT_EQ(got.created_date(), want.created_date());
    EXPECT_EQ(got.updated_date(), want.updated_date());
    const auto& g = got.registry()->parameters();
    const auto& w = want.registry()->parameters();
    // Stops this helper before the loop could index past the end of the shorter list. The calling
    // test goes on, since a fatal assertion leaves only the function it stands in.
    ASSERT_EQ(g.size(), w.size());
    // Parameters are compared by position, so the registry's order has to survive the round trip
    // too, including the parameter without a column.
    for (std::size_t i = 0; i < g.size(); ++i) {
        EXPECT_EQ(g[i].id, w[i].id);
        EXPECT_EQ(g[i].parameter->name, w[i].parameter->name);
        EXPECT_EQ(g[i].parameter->type, w[i].parameter->type);
        EXPECT_EQ(g[i].parameter->lower_bound, w[i].parameter->lower_bound);
        EXPECT_EQ(g[i].parameter->upper_bound, w[i].parameter->upper_bound);
        EXPECT_EQ(g[i].parameter->is_objective, w[i].parameter->is_objective);
        EXPECT_EQ(g[i].parameter->is_constraint, w[i].parameter->is_constraint);
    }
}

TEST(JsonDataset, ExportedTextReadsBackWithParametersAndValues) {
    const models::DataSet original = exported(false);
    // This goes through real text, so number and timestamp formatting is covered as well, such as
    // the half second in updated_date.
    const std::string text = json::write(original.to_json());
    const models::DataSet back = read_json_dataset(text, "pool.json", "imported");
    EXPECT_EQ(back.name(), "imported");
    expect_same(back, original);
    // Roles are not compared by expect_same(); they have to come out the same from the parameters
    // that were read back.
    EXPECT_EQ(back.get_variable_columns(), original.get_variable_columns());
    EXPECT_EQ(back.get_objective_columns(), original.get_objective_columns());
}

TEST(JsonDataset, MissingValuesReadBackFromNaNOrNull) {
    const models::DataSet original = exported(true);
    // The exported value goes straight to the reader with no text in between, so the missing cell
    // arrives just as to_json() stores it.
    expect_same(dataset_from_json(original.to_json(), "pool.json", "x"), original);

    bj::object doc = original.to_json();
    // Row 1, column 2 is the cell that exported(true) leaves missing, so null there has to give
    // the same data set as before.
    doc["data"].as_array()[1].as_array()[2] = nullptr;
    expect_same(dataset_from_json(doc, "pool.json", "x"), original);
}

TEST(JsonDataset, IdsOutOfSequenceAreRenumberedWithTheirColumns) {
    const auto doc = bj::parse(R"({
        "column_ids": [0, 7, 3], "data": [[1, 70.0, 30.0]],
        "registry": {"parameters": [
            {"id": 7, "name": "seven", "type": "design_variable"},
            {"id": 3, "name": "three", "type": "evaluation"}]}})");
    // Ids 7 and 3 do not run 1, 2, so they are renumbered in the order the registry lists them: 7
    // becomes 1 and 3 becomes 2. The column ids 0, 7, 3 turn into 0, 1, 2, and the values stay
    // with their parameters, 70 with seven and 30 with three.
    const models::DataSet ds = dataset_from_json(doc, "f.json", "x");
    EXPECT_EQ(ds.column_ids(), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(ds.registry()->get_parameter(1)->name, "seven");
    EXPECT_EQ(ds.get_parameter_values(1), std::vector<double>{70.0});
    EXPECT_EQ(ds.get_parameter_values(2), std::vector<double>{30.0});
    // The document has no description, which reads as no value.
    EXPECT_FALSE(ds.description());
}

TEST(JsonDataset, ColumnIdsTheRegistryLacksAreKeptWhenIdsNeedNoRenumbering) {
    const auto doc = bj::parse(R"({"column_ids": [0, 5], "data": [[1, 2]],
        "registry": {"parameters": [{"id": 1, "name": "a", "type": "evaluation"}]}})");
    // The only parameter already has id 1, so nothing is renumbered and column id 5 stays although
    // no parameter has it. Once renumbering is needed, such a column has no new id to take and is
    // refused, as the last case of the failure test shows.
    EXPECT_EQ(dataset_from_json(doc, "f.json", "x").column_ids(),
              (std::vector<std::int64_t>{0, 5}));
}

TEST(JsonDataset, FailuresNameTheFileAndTheMember) {
    // A valid registry member without outer braces, spliced into the cases so that the mistake
    // under test is the only one in the document.
    const std::string reg =
        R"("registry": {"parameters": [{"id": 1, "name": "a", "type": "evaluation"}]})";
    struct Bad {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"not JSON", "{\n  \"data\": [1,\n  ]", "f.json: line 3, column 3: invalid JSON"},
        {"empty", "", "f.json: line 1, column 1: invalid JSON"},
        {"trailing text", "{} x", "f.json: line 1, column 4: invalid JSON"},
        {"not an object", "[1]", "f.json: a data-set file holds a JSON object, got an array"},
        {"another type", R"({"type": "Parameter"})", "f.json: member type must be \"DataSet\""},
        {"no registry", R"({"column_ids": [0], "data": []})", "f.json: member registry is missing"},
        {"no data", R"({"column_ids": [0], )" + reg + "}", "f.json: member data is missing"},
        {"short row", R"({"column_ids": [0, 1], "data": [[1, 2], [3]], )" + reg + "}",
         "f.json: data[1] has 1 values, expected 2 as column_ids has"},
        {"text value", R"({"column_ids": [0, 1], "data": [[1, "2"]], )" + reg + "}",
         "f.json: data[0][1] must be a number or null, got a string"},
        {"float column id", R"({"column_ids": [0, 1.5], "data": [], )" + reg + "}",
         "f.json: column_ids[1] must be an integer, got a number"},
        {"bad parameter type",
         R"({"column_ids": [0], "data": [], "registry": {"parameters": [{"id": 1, "name": "a", "type": "input"}]}})",
         "f.json: registry.parameters[0].type: 'input' is not a valid ParameterType"},
        {"parameter without name",
         R"({"column_ids": [0], "data": [], "registry": {"parameters": [{"id": 1, "type": "evaluation"}]}})",
         "f.json: member registry.parameters[0].name is missing"},
        {"repeated id",
         R"({"column_ids": [0], "data": [], "registry": {"parameters": [
            {"id": 1, "name": "a", "type": "evaluation"}, {"id": 1, "name": "b", "type": "evaluation"}]}})",
         "f.json: registry.parameters[1].id 1 is used by an earlier parameter"},
        {"bound of wrong type",
         R"({"column_ids": [0], "data": [], "registry": {"parameters": [{"id": 1, "name": "a", "type": "evaluation", "lower_bound": "0"}]}})",
         "f.json: registry.parameters[0].lower_bound must be a number or null, got a string"},
        {"count mismatch", R"({"n_designs": 2, "column_ids": [0], "data": [[1]], )" + reg + "}",
         "f.json: n_designs is 2 but data has 1 rows"},
        {"bad timestamp",
         R"({"created_date": "yesterday", "column_ids": [0], "data": [], )" + reg + "}",
         "f.json: created_date 'yesterday' is not a timestamp"},
        {"first column not the id", R"({"column_ids": [1], "data": [[1]], )" + reg + "}",
         "f.json: First column must be design_id (id=0)"},
        {"repeated column", R"({"column_ids": [0, 1, 1], "data": [], )" + reg + "}",
         "f.json: Column IDs must be unique"},
        {"unknown column while renumbering",
         R"({"column_ids": [0, 4], "data": [], "registry": {"parameters": [{"id": 2, "name": "a", "type": "evaluation"}]}})",
         "f.json: column_ids[1] is 4, which registry.parameters does not list"},
    };
    for (const Bad& c : cases) {
        try {
            read_json_dataset(c.text, "f.json", "x");
            // Records the failure and carries on, so each case in the table is tried.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ValueError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
        }
    }
}

}  // namespace
}  // namespace ombrel::nodes::file_input
