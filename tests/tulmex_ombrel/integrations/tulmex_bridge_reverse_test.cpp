// The reverse conversion, the name mapping and the consistency test.
#include "tulmex_ombrel/integrations/tulmex_bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "pool_builders.hpp"

namespace {

using namespace pool_builders;
using ombrel::models::DataSet;
using ombrel::models::ParameterRegistry;
using ombrel::models::ParameterType;

// A round trip keeps names, bounds and design ids, but rebuilds the rest from the data set.
// Evaluation d and constraint d share one name and so one column, which holds the monitor: design
// 102 went in with evaluations 11 and 21 and comes back with 11 and 1.2.
TEST(DatasetToTulmexResponse, FirstExampleComesBack) {
    DesignsOfRun back = dataset_to_tulmex_response(tulmex_to_dataset(first_example(), "p"));
    ASSERT_EQ(back.design_variables.size(), 2u);
    EXPECT_EQ(back.design_variables[0].name, "a");
    EXPECT_EQ(back.design_variables[0].dbid, Number(1)) << "registry id, not the tool's";
    EXPECT_EQ(back.design_variables[1].name, "b");
    EXPECT_EQ(back.design_variables[1].lower_bound.as_double(), -1.5);
    ASSERT_EQ(back.evaluations.size(), 2u);
    EXPECT_EQ(back.evaluations[0].name, "c");
    EXPECT_TRUE(back.evaluations[0].objective);
    EXPECT_EQ(back.evaluations[1].name, "d");
    // d went in flagged as an objective; sharing its name with the constraint costs it that flag.
    EXPECT_FALSE(back.evaluations[1].objective);
    ASSERT_EQ(back.constraints.size(), 1u);
    EXPECT_EQ(back.constraints[0].name, "d");
    // a, b and c take the registry ids 1 to 3, so d gets 4, both as evaluation and as constraint.
    EXPECT_EQ(back.constraints[0].dbid, Number(4));
    EXPECT_EQ(back.constraints[0].comperator, "<=");

    ASSERT_EQ(back.designs.size(), 2u);
    const Design& d = back.designs[1];
    EXPECT_EQ(d.dbid, Number(102));
    // The name is made from the design id; the "D" of the source pool does not survive.
    EXPECT_EQ(d.name, "Design_102");
    EXPECT_EQ(d.runid, Number(1));
    EXPECT_EQ(d.state, "completed");
    EXPECT_EQ(d.design_variables, (std::vector<Number>{0.25, 2.0}));
    EXPECT_EQ(d.evaluations, (std::vector<Number>{11.0, 1.2}));
    ASSERT_EQ(d.constraints.size(), 1u);
    EXPECT_EQ(d.constraints[0].monitor.as_double(), 1.2) << "the value of the d column";
    EXPECT_EQ(d.constraints[0].limit.as_double(), 1.0);
    // The source pool said "satisfied" here. The state is worked out again from the numbers: 1.2
    // is above the limit 1.0, while the 0.7 of design 101 is not.
    EXPECT_EQ(d.constraints[0].state, "violated");
    EXPECT_EQ(back.designs[0].constraints[0].state, "satisfied");
    EXPECT_TRUE(validate_tulmex_response(back));
}

// A registry with one design variable `v` (bounds as given) and one constraint `k`; one row
// per design id, v = 0.5, k = the monitor.
DataSet small_dataset(std::optional<double> lower, std::optional<double> upper,
                      std::vector<std::pair<double, double>> rows) {
    auto registry = std::make_shared<ParameterRegistry>();
    registry->add_parameter("v", ParameterType::DESIGN_VARIABLE,
                            {.lower_bound = lower, .upper_bound = upper});
    registry->add_parameter("k", ParameterType::EVALUATION, {.is_constraint = true});
    // With no rows this is a 0 by 3 matrix: the parameters still come back, but no designs do.
    Matrix m(static_cast<Eigen::Index>(rows.size()), 3);
    for (std::size_t r = 0; r < rows.size(); ++r)
        m.row(static_cast<Eigen::Index>(r)) << rows[r].first, 0.5, rows[r].second;
    // Column id 0 marks the design id; 1 and 2 are the registry ids of v and k, which follow the
    // order of the add_parameter calls above.
    return DataSet("s", m, {0, 1, 2}, registry);
}

// Each bound falls back by itself, lower to 0 and upper to 1. A given upper bound of 0.0 must stay
// 0.0 and not pass for absent, and a lower bound of 2.0 without an upper one gives 2.0 and 1.0,
// with no reordering.
TEST(DatasetToTulmexResponse, BoundsDefaultOnlyWhenAbsent) {
    struct Case {
        std::optional<double> lower, upper;
        double expected_lower, expected_upper;
    } cases[] = {{std::nullopt, std::nullopt, 0.0, 1.0},
                 {-3.0, 0.0, -3.0, 0.0},
                 {2.0, std::nullopt, 2.0, 1.0}};
    for (const auto& c : cases) {
        DesignsOfRun back = dataset_to_tulmex_response(small_dataset(c.lower, c.upper, {}));
        ASSERT_EQ(back.design_variables.size(), 1u);
        EXPECT_EQ(back.design_variables[0].lower_bound.as_double(), c.expected_lower);
        EXPECT_EQ(back.design_variables[0].upper_bound.as_double(), c.expected_upper);
        EXPECT_TRUE(back.designs.empty());
    }
}

// The limit itself still satisfies, and anything above it violates. NaN compares false with every
// number, so it has to end up as "violated" and not slip through as satisfied.
TEST(DatasetToTulmexResponse, ConstraintStateFromTheMonitor) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double monitor;
        const char* state;
    } cases[] = {{1.0, "satisfied"}, {1.0000001, "violated"}, {-5, "satisfied"}, {nan, "violated"}};
    for (const auto& c : cases) {
        DesignsOfRun back = dataset_to_tulmex_response(small_dataset(0, 1, {{7.9, c.monitor}}));
        ASSERT_EQ(back.designs.size(), 1u);
        EXPECT_EQ(back.designs[0].dbid, Number(7)) << "truncated";
        EXPECT_EQ(back.designs[0].constraints[0].state, std::string(c.state)) << c.monitor;
    }
}

// The value -1e300 is finite, yet far outside the range of a 64-bit integer, so it is refused like
// NaN and infinity. The first row is valid in each case: one bad id fails the whole conversion.
TEST(DatasetToTulmexResponse, DesignIdMustBeFinite) {
    for (double id : {std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity(), -1e300})
        EXPECT_THROW(dataset_to_tulmex_response(small_dataset(0, 1, {{1, 0.5}, {id, 0.5}})),
                     ombrel::ValueError)
            << id;
}

// The registry knows only id 1, so the column with id 42 and its value 99 leave no trace, while v
// keeps its own value.
TEST(DatasetToTulmexResponse, ColumnsWithoutParameterArePassedOver) {
    auto registry = std::make_shared<ParameterRegistry>();
    registry->add_parameter("v", ParameterType::DESIGN_VARIABLE);
    Matrix m(1, 3);
    m << 5, 0.5, 99;
    DesignsOfRun back = dataset_to_tulmex_response(DataSet("s", m, {0, 1, 42}, registry));
    EXPECT_EQ(back.design_variables.size(), 1u);
    EXPECT_TRUE(back.evaluations.empty());
    EXPECT_EQ(back.designs[0].design_variables, std::vector<Number>{0.5});
}

TEST(ParameterMapping, KindsAndPositions) {
    using Entry = std::pair<std::string, std::pair<std::string, std::int64_t>>;
    // A list compares entry by entry, so the expectations below also fix the order in which the
    // mapping is walked.
    auto as_list = [](const ParameterMapping& m) { return std::vector<Entry>(m.begin(), m.end()); };

    EXPECT_EQ(as_list(get_parameter_mapping(first_example())),
              (std::vector<Entry>{{"a", {"design_variable", 0}},
                                  {"b", {"design_variable", 1}},
                                  {"c", {"objective", 0}},
                                  {"d", {"equality_constraint", 0}}}));

    DesignsOfRun pool;
    pool.design_variables = {dv("x", 0, 1)};
    pool.evaluations = {ev("e1", true), ev("e2", false), ev("x", false), ev("e3", true)};
    pool.constraints = {con("k0"), con("x")};
    // A repeated name keeps its first place but takes the kind and position of its last listing: x
    // starts as a design variable, and ends as constraint 1 while still standing first. Objectives
    // and plain evaluations are counted apart, so e3, fourth in the evaluations list, is objective
    // 1.
    EXPECT_EQ(as_list(get_parameter_mapping(pool)),
              (std::vector<Entry>{{"x", {"equality_constraint", 1}},
                                  {"e1", {"objective", 0}},
                                  {"e2", {"evaluation", 0}},
                                  {"e3", {"objective", 1}},
                                  {"k0", {"equality_constraint", 0}}}));
}

// Each design must hold as many values as the pool declares, in all three lists; one too many
// fails just like one too few. Without designs there is nothing to contradict the declarations, so
// the pool is valid.
TEST(ValidateTulmexResponse, CountsEveryList) {
    struct Case {
        const char* name;
        std::function<void(DesignsOfRun&)> change;
        bool valid;
    } cases[] = {
        {"as declared", [](DesignsOfRun&) {}, true},
        {"no designs", [](DesignsOfRun& p) { p.designs.clear(); }, true},
        {"one evaluation value only", [](DesignsOfRun& p) { p.designs[1].evaluations = {11}; },
         false},
        {"an extra design variable value",
         [](DesignsOfRun& p) { p.designs[0].design_variables.push_back(1); }, false},
        {"a constraint value missing", [](DesignsOfRun& p) { p.designs[1].constraints.clear(); },
         false},
    };
    for (const auto& c : cases) {
        // A fresh pool for each case keeps one change from leaking into the next.
        DesignsOfRun pool = first_example();
        c.change(pool);
        EXPECT_EQ(validate_tulmex_response(pool), c.valid) << c.name;
    }
    // The first example with one evaluation value converts, yet is not consistent.
    DesignsOfRun short_pool = first_example();
    short_pool.designs[0].evaluations = {10};
    // Conversion accepts the short list without throwing, so a caller that needs complete designs
    // has to ask validate_tulmex_response as well.
    EXPECT_NO_THROW(tulmex_to_dataset(short_pool, "p"));
    EXPECT_FALSE(validate_tulmex_response(short_pool));
}

}  // namespace
