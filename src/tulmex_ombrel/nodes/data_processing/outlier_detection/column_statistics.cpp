// The z-score and interquartile rules over one column.
#include "tulmex_ombrel/nodes/data_processing/outlier_detection/column_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrel::nodes::outlier_detection {
namespace {

// Scores one column of values and flags its outliers by two independent rules. The z-score rule
// goes from finite_moments through zscores to a threshold test; the interquartile rule sorts the
// finite values, interpolates the quartiles and tests against fences. Results keep the length and
// order of the input, so position i always speaks of value i.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// NaN has to go before the sort, since it breaks the ordering std::sort relies on.
std::vector<double> sorted_finite(std::span<const double> values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (double v : values)
        if (std::isfinite(v)) out.push_back(v);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

ColumnMoments finite_moments(std::span<const double> values) {
    ColumnMoments m;
    double sum = 0.0;
    for (double v : values)
        if (std::isfinite(v)) {
            sum += v;
            ++m.count;
        }
    if (m.count == 0) return m;
    m.mean = sum / static_cast<double>(m.count);
    // A single value has a mean but no spread, and n - 1 would be a division by zero.
    if (m.count < 2) return m;
    // Two passes: summing squared deviations from the mean keeps large offsets from
    // cancelling the spread away.
    double squares = 0.0;
    for (double v : values)
        if (std::isfinite(v)) squares += (v - m.mean) * (v - m.mean);
    m.std = std::sqrt(squares / static_cast<double>(m.count - 1));
    return m;
}

double linear_quantile(std::span<const double> sorted, double p) {
    // On an empty span size() - 1 would wrap around, hence the precondition. For 1, 2, 3, 4 and p
    // = 0.25, h is 0.75 and the result 1.75.
    const double h = p * static_cast<double>(sorted.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(h));
    // Reached for p = 1 or a single value, where there is no upper neighbour to read.
    if (lo + 1 >= sorted.size()) return sorted.back();
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[lo + 1] - sorted[lo]);
}

std::vector<double> zscores(std::span<const double> values) {
    const ColumnMoments m = finite_moments(values);
    const bool has_spread = m.count >= 2 && m.std > 0.0;
    std::vector<double> z(values.size(), NaN);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // Tested before the spread, so an infinity is flagged even in a constant column.
        if (std::isinf(v))
            z[i] = std::numeric_limits<double>::infinity();
        else if (has_spread && !std::isnan(v))
            z[i] = std::abs(v - m.mean) / m.std;
    }
    return z;
}

std::vector<bool> zscore_outliers(std::span<const double> values, double threshold) {
    const std::vector<double> z = zscores(values);
    std::vector<bool> out(values.size());
    // NaN scores compare false: missing values never flag a design.
    for (std::size_t i = 0; i < z.size(); ++i) out[i] = z[i] > threshold;
    return out;
}

std::optional<Fences> iqr_fences(std::span<const double> values, double threshold) {
    const std::vector<double> sorted = sorted_finite(values);
    if (sorted.empty()) return std::nullopt;
    Fences f;
    f.q1 = linear_quantile(sorted, 0.25);
    f.q3 = linear_quantile(sorted, 0.75);
    // May be 0 although the column varies: 5, 5, 5, 5, 6 has both quartiles at 5, so 6 is an
    // outlier at any threshold.
    const double iqr = f.q3 - f.q1;
    // With 1, 2, 3, 4 and threshold 1.5 the quartiles are 1.75 and 3.25, giving fences at -0.5 and
    // 5.5.
    f.lower = f.q1 - threshold * iqr;
    f.upper = f.q3 + threshold * iqr;
    return f;
}

std::vector<bool> iqr_outliers(std::span<const double> values, double threshold) {
    std::vector<bool> out(values.size());
    const std::optional<Fences> f = iqr_fences(values, threshold);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // Does not depend on the fences, which are absent when the column has no finite value.
        if (std::isinf(v))
            out[i] = true;
        else if (f && !std::isnan(v))
            out[i] = v < f->lower || v > f->upper;
    }
    return out;
}

}  // namespace ombrel::nodes::outlier_detection
