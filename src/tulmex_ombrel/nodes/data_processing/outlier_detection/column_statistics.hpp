#pragma once
// Per-column outlier rules over one column of values. NaN is a missing value: it is left out of
// every statistic and is never an outlier. An infinite value is left out of the statistics too
// (it would make them meaningless) and is always an outlier, being infinitely far from any
// finite centre.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace ombrel::nodes::outlier_detection {

// Count, mean and sample standard deviation (n - 1 in the denominator) of the finite values.
// With fewer than two finite values the standard deviation is 0.
struct ColumnMoments {
    std::size_t count = 0;
    double mean = 0.0;
    double std = 0.0;
};
ColumnMoments finite_moments(std::span<const double> values);

// The p-quantile (0 <= p <= 1) of ascending `sorted` values by linear interpolation between
// order statistics: position h = p * (n - 1), value x[floor h] + (h - floor h) *
// (x[floor h + 1] - x[floor h]). `sorted` must not be empty.
double linear_quantile(std::span<const double> sorted, double p);

// |v - mean| / std per value: NaN for a missing value and for every value of a column that has
// fewer than two finite values or no spread; +inf for an infinite value.
std::vector<double> zscores(std::span<const double> values);

// Outliers by |v - mean| / std > threshold.
std::vector<bool> zscore_outliers(std::span<const double> values, double threshold);

// The Tukey fences [Q1 - t * IQR, Q3 + t * IQR] over the finite values; nothing when the column
// has no finite value.
struct Fences {
    double q1 = 0.0;
    double q3 = 0.0;
    double lower = 0.0;
    double upper = 0.0;
};
std::optional<Fences> iqr_fences(std::span<const double> values, double threshold);

// Outliers by lying outside the fences (a value on a fence is kept).
std::vector<bool> iqr_outliers(std::span<const double> values, double threshold);

}  // namespace ombrel::nodes::outlier_detection
