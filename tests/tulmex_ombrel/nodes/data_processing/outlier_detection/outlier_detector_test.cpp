/*
 * Checks the outlier rules from column choice to the final split. Parameter names resolve to
 * column indices, the chosen method flags rows in those columns, and the flags divide the data set
 * into inliers and outliers. Most inputs hold twelve values near 10 and one far away, so the
 * expected flag is plain for the single-column rules; a correlated pair of columns shows what
 * needs both at once. Missing values, an empty data set and bad thresholds are covered as well.
 */
#include "tulmex_ombrel/nodes/data_processing/outlier_detection/outlier_detector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "outlier_fixtures.hpp"
#include "platform/support/error.hpp"

namespace ombrel::nodes::outlier_detection {
namespace {

using models::ParameterType;
using testing::Column;
using ::testing::HasSubstr;
using testing::make_dataset;
using testing::NaN;
using ::testing::ThrowsMessage;
using testing::with_far_value;

constexpr auto VAR = ParameterType::DESIGN_VARIABLE;

// x and y lie along a line; design 11 is far from it though neither of its values is unusual.
std::shared_ptr<models::DataSet> correlated() {
    // Design 11 is (2, 9.0), while the other designs have y close to x. Both 2 and 9 lie well
    // inside their own column's range, so only the combination is odd.
    return make_dataset({{"x", VAR, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2}},
                         {"y",
                          ParameterType::EVALUATION,
                          {1.1, 1.9, 3.2, 3.9, 5.1, 6.0, 6.8, 8.1, 9.0, 9.9, 9.0}}});
}

TEST(ResolveColumns, DefaultsToEveryEvaluationColumn) {
    const auto ds = make_dataset({{"a", VAR, {1}},
                                  {"b", ParameterType::EVALUATION, {2}},
                                  {"c", ParameterType::EVALUATION, {3}}});
    // Column 0 is the design id, so a, b and c are 1, 2 and 3. An empty name list selects b and c
    // and leaves out the design variable a.
    EXPECT_EQ(resolve_columns(*ds, {}), (models::ColumnIndices{2, 3}));
    // Named columns in the order given, design variables too, a repeat counted once.
    EXPECT_EQ(resolve_columns(*ds, {"c", "a", "c"}), (models::ColumnIndices{3, 1}));
}

TEST(ResolveColumns, RefusesUnknownNamesAndAnEmptyDefault) {
    // The only parameter is a design variable, so the default selection comes out empty. That is
    // an error which points to the 'parameters' setting, not a run over no columns.
    const auto ds = make_dataset({{"a", VAR, {1}}});
    EXPECT_THAT(
        [&] {
            resolve_columns(*ds, {"a", "drag"});
        },
        ThrowsMessage<ValueError>("Unknown parameter: drag"));
    EXPECT_THAT([&] { resolve_columns(*ds, {}); },
                ThrowsMessage<ValueError>(HasSubstr("'parameters'")));
}

TEST(FindOutliers, RefusesAThresholdThatIsNotPositive) {
    const auto ds = make_dataset({{"a", ParameterType::EVALUATION, {1, 2}}});
    // NaN needs its own check, since t <= 0 is false for it, and infinity would pass a plain test
    // for being positive.
    for (double t : {0.0, -1.0, NaN, std::numeric_limits<double>::infinity()})
        EXPECT_THAT([&] { find_outliers(*ds, {1}, OutlierMethod::ZSCORE, t); },
                    ThrowsMessage<ValueError>(HasSubstr("threshold")))
            << t;
}

TEST(FindOutliers, ADesignIsAnOutlierWhenAnyColumnFlagsIt) {
    // One far value also inflates the deviation it is measured by: among n values a z-score cannot
    // exceed the square root of n - 1. Thirteen values allow about 3.46 (3.33 with the sample
    // deviation), enough to pass 3.0; far fewer rows would flag nothing.
    std::vector<double> a = with_far_value(50.0);
    std::vector<double> b = with_far_value(10.0);
    // Gives design 13 the ordinary value 9.8 in b, so that it is far in a alone.
    std::swap(b[0], b[12]);
    b[0] = -30.0;  // far in b, design 1
    const auto ds =
        make_dataset({{"a", ParameterType::EVALUATION, a}, {"b", ParameterType::EVALUATION, b}});
    for (OutlierMethod m : {OutlierMethod::ZSCORE, OutlierMethod::IQR}) {
        const std::vector<bool> flags = find_outliers(*ds, {1, 2}, m, 3.0);
        std::vector<bool> expected(13, false);
        // Indices are rows: 0 is design 1, flagged by b, and 12 is design 13, flagged by a.
        expected[0] = expected[12] = true;
        EXPECT_EQ(flags, expected) << to_string(m);
        // Only column a: design 1 is fine there.
        expected[0] = false;
        EXPECT_EQ(find_outliers(*ds, {1}, m, 3.0), expected) << to_string(m);
    }
}

TEST(FindOutliers, MahalanobisSeesWhatNoSingleColumnShows) {
    const auto ds = correlated();
    std::vector<bool> none(11, false);
    std::vector<bool> last = none;
    last[10] = true;
    EXPECT_EQ(find_outliers(*ds, {1, 2}, OutlierMethod::ZSCORE, 2.5), none);
    // The same design is flagged at 2.5 but not at 3.1, so its distance lies between the two
    // thresholds.
    EXPECT_EQ(find_outliers(*ds, {1, 2}, OutlierMethod::MAHALANOBIS, 2.5), last);
    EXPECT_EQ(find_outliers(*ds, {1, 2}, OutlierMethod::MAHALANOBIS, 3.1), none);
}

TEST(SplitOutliers, PartsShareTheRegistryAndKeepRowOrder) {
    const auto ds = make_dataset({{"a", ParameterType::EVALUATION, with_far_value(50.0)}},
                                 {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 99});
    // The empty name list uses the default columns, here just a. The ids start at 11 and end at
    // 99, so a row number returned in place of a design id would show.
    const OutlierSplit split = split_outliers(*ds, OutlierMethod::ZSCORE, 3.0, {});
    EXPECT_EQ(split.outlier_ids, std::vector<std::int64_t>{99});
    EXPECT_EQ(split.inliers->name(), "pool");
    EXPECT_EQ(split.outliers->name(), "pool_outliers");
    EXPECT_EQ(split.inliers->n_designs(), 12);
    EXPECT_EQ(split.inliers->design_ids().front(), 11);
    EXPECT_EQ(split.inliers->design_ids().back(), 22);
    EXPECT_EQ(split.outliers->data()(0, 1), 50.0);
    EXPECT_EQ(split.inliers->registry(), ds->registry());
    EXPECT_EQ(split.outliers->registry(), ds->registry());
    EXPECT_EQ(split.outliers->column_ids(), ds->column_ids());
}

TEST(SplitOutliers, MissingValuesStayWithTheInliers) {
    std::vector<double> a = with_far_value(50.0);
    // Design 3 now has no value in a, and b has none at all. Neither may be flagged or upset the
    // statistics: design 13 must still be found, and design 3 counts among the twelve inliers.
    a[2] = NaN;
    const auto ds = make_dataset({{"a", ParameterType::EVALUATION, a},
                                  {"b", ParameterType::EVALUATION, std::vector<double>(13, NaN)}});
    for (OutlierMethod m :
         {OutlierMethod::ZSCORE, OutlierMethod::IQR, OutlierMethod::MAHALANOBIS}) {
        const OutlierSplit split = split_outliers(*ds, m, 3.0, {});
        EXPECT_EQ(split.outlier_ids, std::vector<std::int64_t>{13}) << to_string(m);
        EXPECT_EQ(split.inliers->n_designs(), 12) << to_string(m);
    }
}

TEST(SplitOutliers, EmptyDataSetGivesTwoEmptyParts) {
    // With no rows there is nothing to take a mean, quartile or covariance from, so each method
    // has to cope with zero designs.
    const auto ds = make_dataset({{"a", ParameterType::EVALUATION, {}}});
    for (OutlierMethod m :
         {OutlierMethod::ZSCORE, OutlierMethod::IQR, OutlierMethod::MAHALANOBIS}) {
        const OutlierSplit split = split_outliers(*ds, m, 3.0, {});
        EXPECT_EQ(split.inliers->n_designs(), 0);
        EXPECT_EQ(split.outliers->n_designs(), 0);
        // The design id and a are still there, so later steps see the same columns as before.
        EXPECT_EQ(split.inliers->n_columns(), 2);
        EXPECT_TRUE(split.outlier_ids.empty());
    }
}

}  // namespace
}  // namespace ombrel::nodes::outlier_detection
