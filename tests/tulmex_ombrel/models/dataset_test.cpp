/*
 * Checks DataSet as a matrix with one design per row, where NaN marks a missing value and each
 * column is tied by id to a shared ParameterRegistry. The fixture registers four parameters before
 * each test, and pool() lays a matrix over them that also has an id the registry lacks. Tests then
 * build, select, extend, filter and read data sets, comparing refusals by their exact message.
 * Because the registry is shared and not copied, a parameter registered midway through a test is
 * known to data sets built earlier.
 */
#include "tulmex_ombrel/models/dataset.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/json/text.hpp"
#include "platform/support/error.hpp"

using namespace ombrel::models;
using Ids = std::vector<std::int64_t>;
using Cols = ColumnIndices;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first row sets the width, so the other rows must have the same number of values. An empty
// list gives a 0 x 0 matrix.
Matrix rows(std::initializer_list<std::initializer_list<double>> values) {
    Matrix m(static_cast<Eigen::Index>(values.size()),
             values.size() ? static_cast<Eigen::Index>(values.begin()->size()) : 0);
    Eigen::Index r = 0;
    for (auto row : values) {
        Eigen::Index c = 0;
        for (double v : row) m(r, c++) = v;
        ++r;
    }
    return m;
}

// Only ValueError is turned into text; another exception escapes and fails the test. A call that
// goes through gives "(no error)", which equals none of the expected messages.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ombrel::ValueError& e) {
        return e.what();
    }
    return "(no error)";
}

// Columns: 0 design id, 1 variable "x" (bounds 0..10), 2 variable "y" (no bounds),
// 3 evaluation objective "f", 4 evaluation constraint "g", 5 an id the registry does not know.
class DataSetTest : public ::testing::Test {
  protected:
    std::shared_ptr<ParameterRegistry> reg = std::make_shared<ParameterRegistry>();
    // The order of these calls fixes the ids 1 to 4 that the tests use as plain numbers.
    void SetUp() override {
        reg->add_parameter("x", ParameterType::DESIGN_VARIABLE,
                           {.lower_bound = 0, .upper_bound = 10});
        reg->add_parameter("y", ParameterType::DESIGN_VARIABLE);
        reg->add_parameter("f", ParameterType::EVALUATION, {.is_objective = true});
        reg->add_parameter("g", ParameterType::EVALUATION, {.is_constraint = true});
    }
    // Only the first design is complete: the second lacks y, the third lacks the value of the
    // unknown id 99. Ids 1 to 4 sit in the columns of the same number, so here an id and a column
    // position read alike.
    DataSet pool() const {
        return DataSet("pool",
                       rows({{1, 0.5, 3.0, 10, 0.1, 7},  //
                             {2, 1.5, kNaN, 20, 0.2, 8},
                             {3, 2.5, 1.0, 30, 0.3, kNaN}}),
                       {0, 1, 2, 3, 4, 99}, reg);
    }
};

}  // namespace

TEST_F(DataSetTest, CreateEmptyHasOnlyTheDesignIdColumn) {
    auto ds = DataSet::create_empty("empty", reg, "nothing yet");
    EXPECT_EQ(ds.n_designs(), 0);
    EXPECT_EQ(ds.n_columns(), 1);
    EXPECT_EQ(ds.column_ids(), (Ids{0}));
    EXPECT_EQ(ds.registry(), reg);
    EXPECT_EQ(ds.description(), "nothing yet");
    EXPECT_EQ(ds.X().rows(), 0);
    EXPECT_EQ(ds.X().cols(), 0);
    EXPECT_EQ(ds.Y().rows(), 0);
    EXPECT_EQ(ds.Y().cols(), 0);
    auto s = ds.summary();
    EXPECT_EQ(s.at("data_shape"), (boost::json::array{0, 1}));
    EXPECT_EQ(s.at("complete_designs"), 0);
    // The two timestamps need not be equal, only in order.
    EXPECT_LE(ds.created_date(), ds.updated_date());
}

// An empty matrix is checked for its width too: 0 x 2 with three ids is refused. Repeating id 0
// counts as a duplicate like any other.
TEST_F(DataSetTest, ConstructionRefusesBrokenFields) {
    struct Case {
        Matrix data;
        Ids ids;
        const char* message;
    } cases[] = {
        {Matrix(1, 0), {}, "Must have at least one column"},
        {rows({{1, 2}}), {1, 2}, "First column must be design_id (id=0)"},
        {rows({{1, 2, 3}}), {0, 1, 1}, "Column IDs must be unique"},
        {rows({{1, 2, 3}}), {0, 2, 0}, "Column IDs must be unique"},
        {rows({{1, 2, 3}}), {0, 1}, "Data columns (3) must match column_ids length (2)"},
        {Matrix(0, 2), {0, 1, 2}, "Data columns (2) must match column_ids length (3)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of([&] { DataSet("d", c.data, c.ids, reg); }), c.message);
    // The table above always passes a registry, so the null one is tried apart.
    EXPECT_EQ(message_of([&] { DataSet("d", rows({{1}}), {0}, nullptr); }),
              "Data set needs a parameter registry");
}

// A wrong dimension count is joined by "; " with faults of the ids, but the column count is not
// compared then: shape {6} with two ids reports the dimensions alone. In the last case (2^63 + 3)
// * 2 is 2^64 + 6, which a 64-bit size holds as 6, just the number of values given, so comparing
// the plain product would accept it.
TEST_F(DataSetTest, FromArrayChecksTheShapeBeforeAndBesideTheIds) {
    std::vector<double> six{1, 2, 3, 4, 5, 6};
    struct Case {
        std::vector<std::size_t> shape;
        Ids ids;
        const char* message;
    } cases[] = {
        {{6}, {0, 1}, "Data must be a 2D array"},
        {{1, 2, 3}, {1, 2}, "Data must be a 2D array; First column must be design_id (id=0)"},
        {{6}, {}, "Data must be a 2D array; Must have at least one column"},
        {{2, 3}, {0, 1, 1}, "Column IDs must be unique"},
        {{3, 2}, {0, 1, 2}, "Data columns (2) must match column_ids length (3)"},
        {{2, 2}, {0, 1}, "Data size (6) does not fill shape (2, 2)"},
        // The product wraps round to 6: refused all the same.
        {{(std::size_t(1) << 63) + 3, 2},
         {0, 1},
         "Data size (6) does not fill shape (9223372036854775811, 2)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of([&] { DataSet::from_array("d", c.shape, six, c.ids, reg); }),
                  c.message);

    std::vector<std::size_t> shape{2, 3};
    auto ds = DataSet::from_array("d", shape, six, {0, 1, 2}, reg);
    // The flat values are read row by row: 4 opens the second row.
    EXPECT_EQ(ds.data(), rows({{1, 2, 3}, {4, 5, 6}}));
}

TEST_F(DataSetTest, ColumnSelectionsFollowTheRegistry) {
    auto ds = pool();
    EXPECT_EQ(ds.get_variable_columns(), (Cols{1, 2}));
    EXPECT_EQ(ds.get_evaluation_columns(), (Cols{3, 4}));
    EXPECT_EQ(ds.get_objective_columns(), (Cols{3}));
    EXPECT_EQ(ds.get_constraint_columns(), (Cols{4}));
    EXPECT_EQ(ds.Y_objectives(), rows({{10}, {20}, {30}}));
    EXPECT_EQ(ds.Y_constraints(), rows({{0.1}, {0.2}, {0.3}}));
    // X holds a NaN, which is unequal even to itself, so a whole-matrix comparison would fail;
    // single cells are checked instead.
    Matrix x = ds.X();
    EXPECT_EQ(x.rows(), 3);
    ASSERT_EQ(x.cols(), 2);
    EXPECT_EQ(x(2, 1), 1.0);
    EXPECT_TRUE(std::isnan(x(1, 1)));

    // The unknown column counts in n_columns only, but its NaN makes row 3 incomplete.
    auto s = ds.summary();
    EXPECT_EQ(ombrel::json::write(s),
              R"({"n_designs":3,"n_variables":2,"n_evaluations":2,"n_objectives":1,)"
              R"("n_constraints":1,"complete_designs":1,"data_shape":[3,6]})");
}

// With no matching column the result is 2 x 0, not 0 x 0, so its rows still line up with those of
// X().
TEST_F(DataSetTest, SelectionsOfADataSetWithoutEvaluationsKeepItsHeight) {
    DataSet ds("vars", rows({{1, 0.5}, {2, 0.7}}), {0, 1}, reg);
    EXPECT_EQ(ds.Y().rows(), 2);
    EXPECT_EQ(ds.Y().cols(), 0);
    EXPECT_EQ(ds.Y_objectives().rows(), 2);
    EXPECT_EQ(ds.Y_constraints().rows(), 2);
}

TEST_F(DataSetTest, AddColumn) {
    auto ds = pool();
    auto before = ds.updated_date();
    // Id 0 is not in the registry either, so this message shows that the data set's own columns
    // are checked first.
    EXPECT_EQ(message_of([&] { ds.add_column(0); }), "Parameter id 0 already exists in dataset");
    EXPECT_EQ(message_of([&] { ds.add_column(3); }), "Parameter id 3 already exists in dataset");
    EXPECT_EQ(message_of([&] { ds.add_column(42); }), "Parameter id 42 not found in registry");
    // Registered after ds was built, yet add_column accepts it below through the shared registry.
    auto id = reg->add_parameter("h", ParameterType::EVALUATION);
    std::vector<double> two{1, 2};
    EXPECT_EQ(message_of([&] { ds.add_column(id, two); }),
              "Values length (2) must match number of designs (3)");
    EXPECT_EQ(ds.n_columns(), 6);  // refusals change nothing

    std::vector<double> three{4, 5, 6};
    ds.add_column(id, three);
    EXPECT_EQ(ds.column_ids(), (Ids{0, 1, 2, 3, 4, 99, id}));
    EXPECT_EQ(ds.get_parameter_values(id), three);
    EXPECT_EQ(ds.get_parameter_values(3), (std::vector<double>{10, 20, 30}));  // old data kept
    // Equality is allowed because the clock may not advance between the two readings.
    EXPECT_GE(ds.updated_date(), before);
}

TEST_F(DataSetTest, AddColumnWithoutValuesIsAllNaN) {
    DataSet ds("d", rows({{1, 0.5}, {2, 0.7}}), {0, 1}, reg);
    EXPECT_EQ(ds.summary().at("complete_designs"), 2);
    // Without values the new column is filled with NaN, so both designs stop being complete and
    // the count drops from 2 to 0.
    ds.add_column(3);
    auto v = ds.get_parameter_values(3);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]));
    EXPECT_EQ(ds.summary().at("complete_designs"), 0);

    auto empty = DataSet::create_empty("e", reg);
    // With no designs there is nothing to fill, but the column still counts.
    empty.add_column(1);
    EXPECT_EQ(empty.n_designs(), 0);
    EXPECT_EQ(empty.n_columns(), 2);
}

TEST_F(DataSetTest, AddDesignWritesKnownColumnsOnly) {
    DataSet ds("d", rows({{1, 0.1, 0.2}}), {0, 1, 2}, reg);
    // Id 99 has no column here and is dropped without an error; column 2 gets no value and stays
    // NaN.
    ds.add_design(7, {{1, 0.5}, {99, 3.0}});
    ASSERT_EQ(ds.n_designs(), 2);
    EXPECT_EQ(ds.data()(1, 0), 7.0);
    EXPECT_EQ(ds.data()(1, 1), 0.5);
    EXPECT_TRUE(std::isnan(ds.data()(1, 2)));
    EXPECT_EQ(ds.data()(0, 1), 0.1);

    // Id 0 overwrites the design id; repeated ids are appended like any other.
    ds.add_design(7, {{0, 8.0}});
    ds.add_design(7, {});
    EXPECT_EQ(ds.design_ids(), (Ids{1, 7, 8, 7}));

    auto empty = DataSet::create_empty("e", reg);
    empty.add_design(5, {});
    EXPECT_EQ(empty.data(), rows({{5}}));
}

TEST_F(DataSetTest, FilterDesignsSharesTheRegistryAndTakesNewTimestamps) {
    auto ds = pool();
    EXPECT_EQ(message_of([&] {
                  ds.filter_designs({true, false});
              }),
              "Mask length (2) must match number of designs (3)");
    // The mask has one entry per design, and true keeps the row, in its old order.
    auto kept = ds.filter_designs({true, false, true});
    EXPECT_EQ(kept.design_ids(), (Ids{1, 3}));
    EXPECT_EQ(kept.column_ids(), ds.column_ids());
    EXPECT_EQ(kept.name(), "pool");
    EXPECT_EQ(kept.registry().get(), ds.registry().get());
    EXPECT_GE(kept.created_date(), ds.created_date());

    // A parameter added after filtering is found through both data sets, as the same record.
    auto id = reg->add_parameter("late", ParameterType::EVALUATION);
    EXPECT_NE(kept.registry()->get_parameter(id), nullptr);
    EXPECT_EQ(kept.registry()->get_parameter(id), ds.registry()->get_parameter(id));

    // Dropping all designs keeps the six columns.
    auto none = ds.filter_designs({false, false, false});
    EXPECT_EQ(none.n_designs(), 0);
    EXPECT_EQ(none.n_columns(), 6);
}

TEST_F(DataSetTest, ParameterValuesAndDesignIds) {
    DataSet ds("d", rows({{1.9, 4}, {-2.5, 5}}), {0, 1}, reg);
    // Design ids are cut toward zero: 1.9 gives 1 and -2.5 gives -2. Reading id 0 through
    // get_parameter_values applies the same cut.
    EXPECT_EQ(ds.design_ids(), (Ids{1, -2}));
    EXPECT_EQ(ds.get_parameter_values(0), (std::vector<double>{1.0, -2.0}));
    EXPECT_EQ(ds.get_parameter_values(1), (std::vector<double>{4, 5}));
    EXPECT_EQ(message_of([&] { ds.get_parameter_values(2); }),
              "Parameter id 2 not found in dataset");

    // A design id with no integer value is refused rather than converted.
    DataSet broken("b", rows({{1, 0}, {kNaN, 0}}), {0, 1}, reg);
    EXPECT_EQ(message_of([&] { broken.design_ids(); }),
              "Design id in row 1 is not a finite 64-bit integer");
    // 1e19 is finite but above the 64-bit limit of about 9.22e18.
    DataSet huge("h", rows({{1e19, 0}}), {0, 1}, reg);
    EXPECT_THROW(huge.design_ids(), ombrel::ValueError);
}

TEST_F(DataSetTest, ParameterBounds) {
    auto zero = reg->add_parameter("zero", ParameterType::DESIGN_VARIABLE,
                                   {.lower_bound = 0.0, .upper_bound = 0.0});
    auto upside = reg->add_parameter("upside", ParameterType::DESIGN_VARIABLE,
                                     {.lower_bound = 5.0, .upper_bound = 1.0});
    auto half = reg->add_parameter("half", ParameterType::DESIGN_VARIABLE, {.lower_bound = -100.0});
    auto blank = reg->add_parameter("blank", ParameterType::DESIGN_VARIABLE);
    // Columns: y (no bounds: data 3, NaN, 1), zero, upside, half (data), blank (all NaN), f.
    DataSet ds("b",
               rows({{1, 3.0, 9, 9, 4, kNaN, 0},  //
                     {2, kNaN, 9, 9, -1, kNaN, 0},
                     {3, 1.0, 9, 9, 2, kNaN, 0}}),
               {0, 2, zero, upside, half, blank, 3}, reg);
    // One pair per variable column, in column order; f is left out as an evaluation. y takes 1 and
    // 3 from its data, skipping NaN. Bounds of zero count as set, so the 9s are ignored, and 5
    // over 1 is returned unswapped. half has only a lower bound, so its -100 is disregarded for
    // the data range -1 to 4. blank has neither bounds nor data and falls back to 0 and 1.
    auto [lower, upper] = ds.get_parameter_bounds();
    EXPECT_EQ(lower, (std::vector<double>{1.0, 0.0, 5.0, -1.0, 0.0}));
    EXPECT_EQ(upper, (std::vector<double>{3.0, 0.0, 1.0, 4.0, 1.0}));

    auto no_vars = DataSet("e", rows({{1, 2}}), {0, 3}, reg).get_parameter_bounds();
    EXPECT_TRUE(no_vars.first.empty() && no_vars.second.empty());
    auto no_rows = DataSet::create_empty("e", reg);
    // A variable without bounds or rows gets the same fallback of 0 and 1.
    no_rows.add_column(2);
    EXPECT_EQ(no_rows.get_parameter_bounds().first, (std::vector<double>{0.0}));
    EXPECT_EQ(no_rows.get_parameter_bounds().second, (std::vector<double>{1.0}));
}

// Completeness looks for NaN only, so two of the three rows count.
TEST_F(DataSetTest, InfinitiesDoNotMakeARowIncomplete) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    DataSet ds("d", rows({{1, inf}, {2, -inf}, {3, kNaN}}), {0, 1}, reg);
    EXPECT_EQ(ds.summary().at("complete_designs"), 2);
}

namespace {

// A data-set class of a plug-in.
class TaggedDataSet : public DataSet {
  public:
    using DataSet::DataSet;
    // A subclass has to override this; otherwise it would report the class of its base.
    const ombrel::ClassInfo& class_info() const override { return info(); }
    static const ombrel::ClassInfo& info() {
        // Built once, on the first call. Naming the DataSet info as parent is what makes
        // is_subclass_of hold.
        static const ombrel::ClassInfo i("TaggedDataSet", {&DataSet::static_class_info()});
        return i;
    }
};

}  // namespace

TEST_F(DataSetTest, SubclassesReportTheirOwnClass) {
    TaggedDataSet tagged("t", rows({{1}}), {0}, reg);
    const DataSet& base = tagged;
    EXPECT_EQ(base.class_info().name(), "TaggedDataSet");
    EXPECT_TRUE(base.class_info().is_subclass_of(DataSet::static_class_info()));
    // rfind with position 0 can match only at the start, so 0 means the text begins with the
    // subclass name, which text_form() takes from the object's actual class.
    EXPECT_EQ(base.text_form().rfind("TaggedDataSet(", 0), 0u);
    EXPECT_EQ(pool().class_info().name(), "DataSet");
}
