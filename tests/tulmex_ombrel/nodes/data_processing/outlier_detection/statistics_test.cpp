/*
 * Checks the outlier rules for single columns and the Mahalanobis distance for whole rows against
 * values that can be worked out by hand. Flag results are compared with vectors built by only(),
 * while matrices come from rows(). NaN stands for a missing value and stays out of the statistics,
 * whereas an infinity stays out of them too but still counts as an outlier. Two Mahalanobis tests
 * take zscores() as their reference, so a change to the z-score shows up there as well.
 */
#include "tulmex_ombrel/nodes/data_processing/outlier_detection/column_statistics.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "outlier_fixtures.hpp"
#include "tulmex_ombrel/nodes/data_processing/outlier_detection/mahalanobis.hpp"

namespace ombrel::nodes::outlier_detection {
namespace {

using testing::INF;
using testing::NaN;
using testing::with_far_value;

// Turns a list of indices into the expected flags: only(5, {0, 4}) gives true, false, false,
// false, true. The indices are not bounds-checked, so each must be below n.
std::vector<bool> only(std::size_t n, std::vector<std::size_t> flagged) {
    std::vector<bool> out(n, false);
    for (std::size_t i : flagged) out[i] = true;
    return out;
}

TEST(LinearQuantile, InterpolatesBetweenOrderStatistics) {
    struct Case {
        std::vector<double> sorted;
        double p;
        double expected;
    };
    // The expected values follow from position p * (n - 1). For four values and p = 0.25 that is
    // 0.75, so 1 + 0.75 * (2 - 1) = 1.75; for five values it is exactly 1, so 2 comes back
    // unmixed. At p = 1 and for a single value there is no upper neighbour to read.
    const Case cases[] = {
        {{1, 2, 3, 4}, 0.25, 1.75}, {{1, 2, 3, 4}, 0.75, 3.25},   {{1, 2, 3, 4}, 0.0, 1.0},
        {{1, 2, 3, 4}, 1.0, 4.0},   {{1, 2, 3, 4, 5}, 0.25, 2.0}, {{5}, 0.25, 5.0},
        {{0, 10}, 0.5, 5.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(linear_quantile(c.sorted, c.p), c.expected)
            << "p=" << c.p << " over " << c.sorted.size() << " values";
}

TEST(ZScore, FlagsOnlyTheFarValue) {
    const std::vector<double> v = with_far_value(50.0);
    // Among 13 values a sample z-score cannot exceed 12 / sqrt(13) = 3.328, so the threshold of 3
    // is just within reach. With ten values the limit would be 2.846 and nothing could be flagged.
    EXPECT_EQ(zscore_outliers(v, 3.0), only(v.size(), {12}));
    // Sample standard deviation: the far value scores 3.328, not the 3.46 of the population form.
    EXPECT_NEAR(zscores(v)[12], 3.328, 1e-3);
}

TEST(ZScore, MissingValuesAreLeftOutOfTheStatisticsAndNeverFlagged) {
    const std::vector<double> plain = with_far_value(50.0);
    std::vector<double> holed = plain;
    // Inserting ahead of the far value moves it from index 12 to 13; the NaN appended at the end
    // shifts nothing.
    holed.insert(holed.begin() + 3, NaN);
    holed.push_back(NaN);

    const std::vector<double> z_plain = zscores(plain);
    const std::vector<double> z_holed = zscores(holed);
    EXPECT_TRUE(std::isnan(z_holed[3]));
    EXPECT_TRUE(std::isnan(z_holed.back()));
    // Equality here shows that a NaN enters neither the mean, the deviation nor the count;
    // counting it would change the divisor and so the score.
    EXPECT_DOUBLE_EQ(z_holed[13], z_plain[12]);
    EXPECT_EQ(zscore_outliers(holed, 3.0), only(holed.size(), {13}));
}

TEST(ZScore, ColumnWithoutSpreadFlagsNothing) {
    // Each column lacks a usable deviation: nothing at all, one value, equal values, one value
    // once the NaNs are dropped, and none once they are dropped. The tiny threshold below would
    // expose even a small stray score.
    const std::vector<std::vector<double>> columns = {
        {}, {5.0}, {5.0, 5.0, 5.0}, {NaN, 5.0, NaN}, {NaN, NaN}};
    for (const auto& column : columns) {
        EXPECT_EQ(zscore_outliers(column, 0.001), std::vector<bool>(column.size(), false))
            << column.size() << " values";
        for (double z : zscores(column)) EXPECT_TRUE(std::isnan(z));
    }
}

TEST(ZScore, InfiniteValueIsAnOutlierAndLeftOutOfTheStatistics) {
    std::vector<double> v = with_far_value(50.0);
    v.push_back(-INF);
    const std::vector<double> z = zscores(v);
    // Scores carry no sign: minus infinity scores plus infinity, which exceeds any finite
    // threshold.
    EXPECT_EQ(z.back(), INF);
    // The other values score as if the infinity were not there.
    EXPECT_DOUBLE_EQ(z[12], zscores(with_far_value(50.0))[12]);
    EXPECT_EQ(zscore_outliers(v, 3.0), only(v.size(), {12, 13}));
}

TEST(Iqr, FlagsValuesOutsideTheFencesOnly) {
    // Q1 = 2 and Q3 = 4 by linear interpolation, so the fences are [2 - 2t, 4 + 2t].
    const std::vector<double> v = {0.0, 2.0, 3.0, 4.0, 8.0};
    struct Case {
        double threshold;
        std::vector<std::size_t> flagged;
    };
    // Thresholds 2.0 and 1.0 put a value exactly on a fence, which fixes the comparison as strict.
    // An inclusive one would flag index 4 in the first case and index 0 in the third.
    const Case cases[] = {
        {2.0, {}},      // 8 lies on the upper fence and is kept
        {1.9, {4}},     // 8 > 7.8
        {1.0, {4}},     // 0 lies on the lower fence [0, 6]
        {0.9, {0, 4}},  // [0.2, 5.8]
    };
    for (const Case& c : cases)
        EXPECT_EQ(iqr_outliers(v, c.threshold), only(v.size(), c.flagged)) << "t=" << c.threshold;

    const auto fences = iqr_fences(v, 1.5);
    // Stops the test before an empty optional is dereferenced. The fences below are 2 - 1.5 * 2 =
    // -1 and 4 + 1.5 * 2 = 7.
    ASSERT_TRUE(fences);
    EXPECT_DOUBLE_EQ(fences->q1, 2.0);
    EXPECT_DOUBLE_EQ(fences->q3, 4.0);
    EXPECT_DOUBLE_EQ(fences->lower, -1.0);
    EXPECT_DOUBLE_EQ(fences->upper, 7.0);
}

TEST(Iqr, MissingValuesNeverFlagAndInfinitiesAlwaysDo) {
    // The finite values give quartiles 1.75 and 3.25, hence fences [-0.5, 5.5]. Counting the
    // infinity as a fifth value would move Q1 to 2.
    const std::vector<double> v = {NaN, 1.0, 2.0, 3.0, 4.0, INF, NaN};
    EXPECT_EQ(iqr_outliers(v, 1.5), only(v.size(), {5}));
    // The quartiles are those of 1, 2, 3, 4 alone.
    EXPECT_DOUBLE_EQ(iqr_fences(v, 1.5)->q1, 1.75);
    // Without a finite value there are no fences, yet the flags still have one entry per input.
    EXPECT_FALSE(iqr_fences(std::vector<double>{NaN, NaN}, 1.5));
    EXPECT_EQ(iqr_outliers(std::vector<double>{NaN, NaN}, 1.5), std::vector<bool>(2, false));
}

// The first row sets the column count, so the list must not be empty and the rows must be equally
// long. A shorter row would leave uninitialised entries.
Eigen::MatrixXd rows(std::initializer_list<std::initializer_list<double>> r) {
    Eigen::MatrixXd m(static_cast<Eigen::Index>(r.size()),
                      static_cast<Eigen::Index>(r.begin()->size()));
    Eigen::Index i = 0;
    for (const auto& row : r) {
        Eigen::Index j = 0;
        for (double v : row) m(i, j++) = v;
        ++i;
    }
    return m;
}

TEST(Mahalanobis, MatchesTheInverseCovarianceFormula) {
    const Eigen::MatrixXd x = rows({{1.0, 2.0, 0.5},
                                    {2.0, 1.0, 0.7},
                                    {3.0, 4.0, 0.2},
                                    {4.0, 3.0, 0.9},
                                    {5.0, 6.0, 0.4},
                                    {6.0, 5.5, 0.8},
                                    {7.0, 8.0, 0.1},
                                    {2.5, 7.0, 0.6}});
    const Eigen::RowVectorXd mean = x.colwise().mean();
    const Eigen::MatrixXd centred = x.rowwise() - mean;
    // Dividing by n - 1 = 7 makes this the sample covariance, matching the divisor used for
    // z-scores.
    const Eigen::MatrixXd inverse =
        (centred.transpose() * centred / static_cast<double>(x.rows() - 1)).inverse();

    const std::vector<double> d = mahalanobis_distances(x);
    ASSERT_EQ(d.size(), 8u);
    for (Eigen::Index i = 0; i < x.rows(); ++i) {
        const Eigen::VectorXd c = centred.row(i).transpose();
        EXPECT_NEAR(d[static_cast<std::size_t>(i)], std::sqrt(c.dot(inverse * c)), 1e-9)
            << "row " << i;
    }
}

TEST(Mahalanobis, SingularCovarianceUsesThePseudoInverse) {
    // y = 2x + 1 makes the covariance singular and the constant column adds a zero variance:
    // what is left is the one direction along the line, where the distance is x's z-score.
    std::vector<double> xs = {1, 2, 3, 4, 5, 6, 7, 30};
    Eigen::MatrixXd m(static_cast<Eigen::Index>(xs.size()), 3);
    // With variance s^2 of x, the covariance of the first two columns is s^2 (1,2)(1,2)' and its
    // pseudo-inverse is (1,2)(1,2)' / (25 s^2). A row at offset dx (1,2) therefore has squared
    // distance dx^2 / s^2.
    for (std::size_t i = 0; i < xs.size(); ++i)
        m.row(static_cast<Eigen::Index>(i)) << xs[i], 2.0 * xs[i] + 1.0, 4.0;
    const std::vector<double> d = mahalanobis_distances(m);
    const std::vector<double> z = zscores(xs);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        ASSERT_TRUE(std::isfinite(d[i])) << "row " << i;
        EXPECT_NEAR(d[i], z[i], 1e-6) << "row " << i;
    }
}

TEST(Mahalanobis, RowsAreMeasuredOverTheColumnsTheyHave) {
    const Eigen::MatrixXd m = rows({{1.0, 1.2},
                                    {2.0, 1.8},
                                    {3.0, 3.3},
                                    {4.0, 3.9},
                                    {5.0, 5.2},
                                    {9.0, NaN},
                                    {NaN, NaN},
                                    {2.0, INF}});
    const std::vector<double> d = mahalanobis_distances(m);
    // Missing y: the distance is the marginal one, x's own z-score over its six values.
    const std::vector<double> z = zscores(std::vector<double>{1, 2, 3, 4, 5, 9, NaN, 2});
    EXPECT_NEAR(d[5], z[5], 1e-12);
    EXPECT_TRUE(std::isnan(d[6]));
    EXPECT_EQ(d[7], INF);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::isfinite(d[i])) << "row " << i;
}

TEST(Mahalanobis, NotEnoughDataGivesNoDistance) {
    // The inputs are a single row, two rows in which each column has just one value, and no rows
    // at all. For the last one the inner loop has nothing to check, so it only shows that the call
    // returns.
    for (const Eigen::MatrixXd& m :
         {rows({{1.0, 2.0}}), rows({{1.0, NaN}, {NaN, 2.0}}), Eigen::MatrixXd(0, 2)})
        for (double d : mahalanobis_distances(m)) EXPECT_TRUE(std::isnan(d)) << m.rows() << " rows";
}

}  // namespace
}  // namespace ombrel::nodes::outlier_detection
