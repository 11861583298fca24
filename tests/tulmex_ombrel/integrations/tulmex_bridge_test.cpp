/*
 * Checks how tulmex_to_dataset turns a pool of declarations and designs into a DataSet: a matrix
 * with one row per design, the ids of its columns, and a registry describing the parameters behind
 * them. Most tests start from the pool of first_example, change one aspect and look at the result,
 * so that pool's values are the baseline for the expected rows. Column 0 carries the design's dbid
 * and has no registry entry; design variables, evaluations and constraints follow in that order.
 * The last test fixes which mismatches between declarations and values are tolerated and which
 * raise a ValueError.
 */
#include "tulmex_ombrel/integrations/tulmex_bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "pool_builders.hpp"

namespace {

using namespace pool_builders;
using ombrel::models::DataSet;
using ombrel::models::ParameterType;

// Pins the whole conversion on one pool. Each row reads dbid, design variables, evaluation,
// constraint: design 101 with variables 0.5 and 1.5, value 10 for c and 0.7 for d gives 101, 0.5,
// 1.5, 10, 0.7.
TEST(TulmexToDataset, FirstExample) {
    DataSet ds = tulmex_to_dataset(first_example(), "pool", "from the tool");
    EXPECT_EQ(ds.name(), "pool");
    EXPECT_EQ(ds.description().value_or(""), "from the tool");
    EXPECT_EQ(ds.created_date(), ds.updated_date());
    EXPECT_EQ(ds.column_ids(), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(row(ds.data(), 0), (std::vector<double>{101, 0.5, 1.5, 10, 0.7}));
    EXPECT_EQ(row(ds.data(), 1), (std::vector<double>{102, 0.25, 2.0, 11, 1.2}));

    struct Expected {
        std::int64_t id;
        const char* name;
        ParameterType type;
        bool objective, constraint;
        std::int64_t dbid;
        const char* description;
    } expected[] = {
        {1, "a", ParameterType::DESIGN_VARIABLE, false, false, 11,
         "Design variable from Tulmex: a"},
        {2, "b", ParameterType::DESIGN_VARIABLE, false, false, 12,
         "Design variable from Tulmex: b"},
        {3, "c", ParameterType::EVALUATION, true, false, 21, "Evaluation from Tulmex: c"},
        {4, "d", ParameterType::EVALUATION, false, true, 31, "Constraint from Tulmex: d"},
    };
    // Five columns but four parameters, because id 0 belongs to the design's dbid. The assertion
    // stops the test here, before the loop looks up ids the registry may lack.
    ASSERT_EQ(ds.registry()->size(), 4u);
    for (const auto& e : expected) {
        const auto* p = ds.registry()->get_parameter(e.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->name, e.name);
        EXPECT_EQ(p->type, e.type) << e.name;
        EXPECT_EQ(p->is_objective, e.objective) << e.name;
        EXPECT_EQ(p->is_constraint, e.constraint) << e.name;
        EXPECT_EQ(p->tulmex_dbid, e.dbid) << e.name;
        EXPECT_EQ(p->description.value_or(""), e.description);
        EXPECT_FALSE(p->unit);
    }
    // Bounds exist only where the pool declares them: a has its range from 0 to 10, while the
    // evaluation c must leave its bound unset rather than report zero.
    const auto* a = ds.registry()->get_parameter(1);
    EXPECT_EQ(a->lower_bound, 0.0);
    EXPECT_EQ(a->upper_bound, 10.0);
    EXPECT_FALSE(ds.registry()->get_parameter(3)->lower_bound);
}

// A design's evaluation values are matched to declarations by index. With the declarations swapped
// to d, c, the value of c is the second of 20 and 10, so 10 lands in column 3. The 20 belongs to
// d, whose column is filled from the constraint value 0.7 instead.
TEST(TulmexToDataset, EvaluationsAreReadByTheirPosition) {
    DesignsOfRun pool = first_example();
    pool.evaluations = {ev("d", false), ev("c", true)};
    pool.designs = {design(101, {0.5, 1.5}, {20, 10}, {0.7})};
    DataSet ds = tulmex_to_dataset(pool, "p");
    EXPECT_EQ(row(ds.data(), 0), (std::vector<double>{101, 0.5, 1.5, 10, 0.7}));
    EXPECT_EQ(ds.registry()->get_parameter(3)->name, "c");
}

// The width of the matrix has to come from the declarations, since without designs there is no row
// to take it from. Even a pool that declares nothing keeps the dbid column, giving 0 rows by 1
// column.
TEST(TulmexToDataset, PoolsWithoutDesigns) {
    DesignsOfRun pool = first_example();
    pool.designs.clear();
    DataSet ds = tulmex_to_dataset(pool, "p");
    EXPECT_EQ(ds.data().rows(), 0);
    EXPECT_EQ(ds.data().cols(), 5);
    EXPECT_EQ(ds.column_ids().size(), 5u);

    DataSet empty = tulmex_to_dataset(DesignsOfRun{}, "nothing");
    EXPECT_EQ(empty.data().rows(), 0);
    EXPECT_EQ(empty.data().cols(), 1);
    EXPECT_EQ(empty.column_ids(), std::vector<std::int64_t>{0});
}

// Bounds may arrive as integers and are stored as floating point, whereas a dbid is cut toward
// zero: 7.9 becomes 7 and -2.5 becomes -2, not -3.
TEST(TulmexToDataset, NumbersBecomeFloatsAndTruncatedIds) {
    DesignsOfRun pool;
    pool.design_variables = {dv("x", 0, 10, 7.9), dv("y", 0.5, 1, -2.5)};
    pool.designs = {design(3.0, {1, 2}, {}, {})};
    DataSet ds = tulmex_to_dataset(pool, "p");
    const auto* x = ds.registry()->get_parameter(1);
    EXPECT_EQ(x->lower_bound, 0.0);
    EXPECT_EQ(x->upper_bound, 10.0);
    EXPECT_EQ(x->tulmex_dbid, 7);
    EXPECT_EQ(ds.registry()->get_parameter(2)->tulmex_dbid, -2);
    EXPECT_EQ(row(ds.data(), 0), (std::vector<double>{3, 1, 2}));
}

// Each case changes a fresh copy of the same pool, so no change leaks into the next one. Missing
// evaluation values are found by index while a row is built, then rows are compared with each
// other, then their width with the number of column ids. A message quotes the design's position in
// the pool, not its dbid.
TEST(TulmexToDataset, ValuesThatDoNotFitTheDeclarations) {
    struct Case {
        const char* name;
        std::function<void(DesignsOfRun&)> change;
        const char* error;  // empty: converts
    } cases[] = {
        {"no value for c", [](DesignsOfRun& p) { p.designs[1].evaluations.clear(); },
         "Evaluation index 0 out of range for design 1"},
        {"only the value of c", [](DesignsOfRun& p) { p.designs[1].evaluations = {11}; }, ""},
        {"more values than declared",
         [](DesignsOfRun& p) {
             // Surplus evaluation values are harmless because only declared positions are read.
             p.designs[0].evaluations = {10, 20, 30, 40};
         },
         ""},
        {"one extra constraint value on one design",
         [](DesignsOfRun& p) {
             // Constraint values are not matched by index: an extra one widens its row from 5 to
             // 6, and the rows no longer agree.
             p.designs[1].constraints.push_back({1.0, 0.1, "satisfied"});
         },
         "Design rows differ in length: design 0 gives 5 values, design 1 gives 6"},
        {"one extra constraint value on every design",
         [](DesignsOfRun& p) {
             // Now the rows agree at 6 values, so the comparison between rows passes and the one
             // against the 5 column ids has to catch it.
             for (auto& d : p.designs) d.constraints.push_back({1.0, 0.1, "satisfied"});
         },
         "Data columns (6) must match column_ids length (5)"},
        {"a design variable value short on every design",
         [](DesignsOfRun& p) {
             for (auto& d : p.designs) d.design_variables.pop_back();
         },
         "Data columns (4) must match column_ids length (5)"},
        {"two design variables named a",
         [](DesignsOfRun& p) { p.design_variables[1].name = p.design_variables[0].name; },
         "Column IDs must be unique"},
        {"a design variable named like an evaluation",
         [](DesignsOfRun& p) { p.design_variables[1].name = p.evaluations[0].name; },
         "Column IDs must be unique"},
        {"two constraints named d",
         [](DesignsOfRun& p) {
             // The second d also gets a value in every design, which keeps rows and ids both 6
             // wide. That leaves the repeated id as the only thing wrong.
             p.constraints.push_back(con("d"));
             for (auto& d : p.designs) d.constraints.push_back({1.0, 0.1, "satisfied"});
         },
         "Column IDs must be unique"},
        {"a dbid without integer value",
         [](DesignsOfRun& p) { p.design_variables[0].dbid = 1e300; }, "does not fit"},
    };
    for (const auto& c : cases) {
        DesignsOfRun pool = first_example();
        c.change(pool);
        if (*c.error == '\0') {
            EXPECT_NO_THROW(tulmex_to_dataset(pool, "p")) << c.name;
            continue;
        }
        try {
            tulmex_to_dataset(pool, "p");
            // Reached only if nothing was thrown; without it a conversion that wrongly succeeds
            // would pass unnoticed.
            ADD_FAILURE() << c.name << " converted";
        } catch (const ombrel::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

}  // namespace
