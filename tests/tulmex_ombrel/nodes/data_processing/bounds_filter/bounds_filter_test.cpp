/*
 * Splits a six-design pool by lower and upper bounds and compares the surviving design ids with
 * hand-worked lists. The pool mixes values inside, outside and exactly on the registry limits with
 * missing values, so one table can cover inclusive limits, NaN handling and bounds taken from the
 * registry. Further tests check what the two halves share with their input, how a repeated
 * parameter name is treated, and the exact text of each error. Apart from the repeated-name test,
 * which builds its own data set, the expected ids all depend on the values in bounded_pool().
 */
#include "tulmex_ombrel/nodes/data_processing/bounds_filter/bounds_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ombrel::nodes::bounds_filter {
namespace {

using models::ParameterType;
// NaN stands for a missing value. It compares false with any number, so it can pass neither a
// lower nor an upper limit by itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// x: variable with registry bounds [0, 10]; y: variable with a lower bound only; f: evaluation.
// The registry also knows "ghost", which has no column.
std::shared_ptr<models::DataSet> bounded_pool() {
    // Registration order matters: the column ids {0, 1, 2, 3} given to the data set rely on x, y
    // and f receiving 1, 2 and 3, with 0 left for the design id.
    auto reg = std::make_shared<models::ParameterRegistry>();
    reg->add_parameter("x", ParameterType::DESIGN_VARIABLE,
                       {.lower_bound = 0.0, .upper_bound = 10.0});
    reg->add_parameter("y", ParameterType::DESIGN_VARIABLE, {.lower_bound = 100.0});
    reg->add_parameter("f", ParameterType::EVALUATION);
    reg->add_parameter("ghost", ParameterType::EVALUATION);
    models::Matrix m(6, 4);
    // Columns are design id, x, y, f. Design 6 sits exactly on x's upper registry bound, designs 3
    // and 4 lie just outside the range, design 5 has no x and design 2 no f.
    m << 1, 2.0, 1.0, 0.5,  //
        2, 5.0, 2.0, kNaN,  //
        3, 11.0, 3.0, 1.5,  //
        4, -1.0, 4.0, 2.5,  //
        5, kNaN, 5.0, 3.5,  //
        6, 10.0, 6.0, 4.5;
    return std::make_shared<models::DataSet>("pool", m, std::vector<std::int64_t>{0, 1, 2, 3}, reg,
                                             "six designs");
}

std::vector<std::int64_t> kept_ids(const BoundsFilterOptions& options) {
    return split_by_bounds(*bounded_pool(), options).kept->design_ids();
}

TEST(BoundsFilter, KeepsTheDesignsWithinEveryBound) {
    // Limits are inclusive: x from 2 to 5 keeps design 1 (2.0) and design 2 (5.0). With f at least
    // 1.0 and keep_missing set, design 1 (0.5) drops out but design 2 (NaN) stays. Registry bounds
    // reject x = 11 and x = -1, and also the missing x of design 5 unless keep_missing is set.
    struct Case {
        const char* what;
        BoundsFilterOptions options;
        std::vector<std::int64_t> kept;
    } cases[] = {
        {"no bounds keeps all", {}, {1, 2, 3, 4, 5, 6}},
        {"lower only", {.bounds = {{.parameter = "x", .lower = 5.0}}}, {2, 3, 6}},
        {"upper only", {.bounds = {{.parameter = "x", .upper = 2.0}}}, {1, 4}},
        {"both sides inclusive",
         {.bounds = {{.parameter = "x", .lower = 2.0, .upper = 5.0}}},
         {1, 2}},
        {"a point", {.bounds = {{.parameter = "x", .lower = 10.0, .upper = 10.0}}}, {6}},
        {"missing fails its bound",
         {.bounds = {{.parameter = "f", .lower = 0.0}}},
         {1, 3, 4, 5, 6}},
        {"missing kept on request",
         {.bounds = {{.parameter = "f", .lower = 1.0}}, .keep_missing = true},
         {2, 3, 4, 5, 6}},
        {"no side only demands a value", {.bounds = {{.parameter = "x"}}}, {1, 2, 3, 4, 6}},
        {"every bound must hold",
         {.bounds = {{.parameter = "x", .lower = 0.0}, {.parameter = "y", .upper = 3.0}}},
         {1, 2, 3}},
        {"registry bounds where both are present",
         {.use_registry_bounds = true},
         {1, 2, 6}},  // y's lone lower bound (100) is not applied
        {"registry bounds keep missing on request",
         {.use_registry_bounds = true, .keep_missing = true},
         {1, 2, 5, 6}},
        {"registry and own bounds together",
         {.bounds = {{.parameter = "f", .upper = 2.0}}, .use_registry_bounds = true},
         {1}},
    };
    for (const Case& c : cases) EXPECT_EQ(kept_ids(c.options), c.kept) << c.what;
}

TEST(BoundsFilter, RejectedHoldsTheOthersAndBothShareRegistryAndColumns) {
    const auto input = bounded_pool();
    const BoundsSplit split =
        split_by_bounds(*input, {.bounds = {{.parameter = "x", .upper = 5.0}}});
    EXPECT_EQ(split.kept->design_ids(), (std::vector<std::int64_t>{1, 2, 4}));
    EXPECT_EQ(split.rejected->design_ids(), (std::vector<std::int64_t>{3, 5, 6}));
    for (const auto& out : {split.kept, split.rejected}) {
        // Both halves must refer to the input's own registry, not to an equal copy.
        EXPECT_EQ(out->registry(), input->registry());
        EXPECT_EQ(out->column_ids(), input->column_ids());
        EXPECT_EQ(out->name(), "pool");
    }
    // The rejected rows are designs 3, 5 and 6, so row 1 is design 5 and column 1 is x.
    EXPECT_TRUE(std::isnan(split.rejected->data()(1, 1)));  // design 5 keeps its missing x
}

TEST(BoundsFilter, ABoundAppliesToEveryColumnOfThatName) {
    auto reg = std::make_shared<models::ParameterRegistry>();
    reg->add_parameter("t", ParameterType::EVALUATION);
    // The registry accepts a second parameter of the same name, and the two become separate
    // columns.
    reg->add_parameter("t", ParameterType::EVALUATION);
    models::Matrix m(3, 3);
    m << 1, 1, 1,  //
        2, 1, 9,   //
        3, 9, 1;
    models::DataSet ds("twins", m, {0, 1, 2}, reg);
    // Design 2 fails through its second t (9) and design 3 through its first, so checking just one
    // of the columns would keep a design too many.
    EXPECT_EQ(bounds_mask(ds, {.bounds = {{.parameter = "t", .upper = 5.0}}}),
              (std::vector<bool>{true, false, false}));
}

TEST(BoundsFilter, NamesTheParameterAtFault) {
    // A parameter must be a column of the data set even when its bound sets no limit, which is why
    // "ghost" is refused. Lower above upper is an error too, not a bound that rejects all designs.
    struct Bad {
        BoundsFilterOptions options;
        const char* message;
    } cases[] = {
        {{.bounds = {{.parameter = "z", .lower = 0.0}}}, "Unknown parameter: z"},
        {{.bounds = {{.parameter = "ghost"}}}, "Unknown parameter: ghost"},  // registry only
        {{.bounds = {{.parameter = "X"}}}, "Unknown parameter: X"},          // case matters
        {{.bounds = {{.parameter = "x", .lower = 3.0, .upper = 2.5}}},
         "Bound for parameter 'x': lower 3.0 is above upper 2.5"},
    };
    for (const Bad& c : cases) {
        try {
            bounds_mask(*bounded_pool(), c.options);
            // Reached only if nothing was thrown; without it, an accepted bad bound would pass
            // unnoticed.
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const ValueError& e) {
            // The whole message is compared, so the number format ("3.0", not "3") is part of what
            // is checked.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace ombrel::nodes::bounds_filter
