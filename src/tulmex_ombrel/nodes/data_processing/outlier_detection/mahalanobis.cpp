// Mahalanobis distances with missing values and singular covariances.
#include "tulmex_ombrel/nodes/data_processing/outlier_detection/mahalanobis.hpp"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "tulmex_ombrel/nodes/data_processing/outlier_detection/column_statistics.hpp"

namespace ombrel::nodes::outlier_detection {
namespace {

// Measures how far each row lies from the column means, allowing for correlation between columns.
// Columns are standardised, a pairwise correlation matrix is estimated, and each row is multiplied
// by a whitening matrix for the columns it has; the length of the product is its distance.
// Whitenings are cached by pattern of present columns, so the eigen-decomposition runs once per
// pattern and not once per row.
constexpr double RELATIVE_TOLERANCE = 1e-10;

// The rows of W = V+ * diag(1 / sqrt(lambda+)) over the kept eigenpairs: d^2 = |s^T W|^2.
Eigen::MatrixXd whitening(const Eigen::MatrixXd& correlation) {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(correlation);
    const Eigen::VectorXd& lambda = solver.eigenvalues();  // ascending
    const double largest = lambda.size() ? lambda(lambda.size() - 1) : 0.0;
    // The cutoff is never negative and the tests below are strict, so zero and negative
    // eigenvalues are dropped and the square root only sees positive ones.
    const double cutoff = std::max(largest, 0.0) * RELATIVE_TOLERANCE;
    // Counting and filling use the same test, so w has exactly the kept columns. For two identical
    // columns the eigenvalues are 0 and 2; one is kept, w is (0.5, 0.5) up to sign, and the row
    // (2, 2) gets distance 2, as one column alone would give.
    Eigen::Index kept = 0;
    for (Eigen::Index i = 0; i < lambda.size(); ++i)
        if (lambda(i) > cutoff) ++kept;
    Eigen::MatrixXd w(correlation.rows(), kept);
    Eigen::Index c = 0;
    for (Eigen::Index i = 0; i < lambda.size(); ++i)
        if (lambda(i) > cutoff) w.col(c++) = solver.eigenvectors().col(i) / std::sqrt(lambda(i));
    return w;
}

}  // namespace

std::vector<double> mahalanobis_distances(const Eigen::MatrixXd& values) {
    const Eigen::Index n = values.rows();
    const Eigen::Index k = values.cols();
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> distances(static_cast<std::size_t>(n), NaN);

    // Standardise the informative columns; missing (and infinite) entries become 0 in `s`
    // and 0 in the presence indicator `present`.
    std::vector<Eigen::Index> active;
    // Parallel to active. Below, c, p and q count active columns, and active[c] leads back to the
    // column in values.
    std::vector<ColumnMoments> moments;
    for (Eigen::Index j = 0; j < k; ++j) {
        const Eigen::VectorXd column = values.col(j);
        const ColumnMoments m = finite_moments({column.data(), static_cast<std::size_t>(n)});
        if (m.count >= 2 && m.std > 0.0) {
            active.push_back(j);
            moments.push_back(m);
        }
    }
    const auto a = static_cast<Eigen::Index>(active.size());
    Eigen::MatrixXd s = Eigen::MatrixXd::Zero(n, a);
    Eigen::MatrixXd present = Eigen::MatrixXd::Zero(n, a);
    for (Eigen::Index c = 0; c < a; ++c)
        for (Eigen::Index i = 0; i < n; ++i) {
            const double v = values(i, active[static_cast<std::size_t>(c)]);
            if (!std::isfinite(v)) continue;
            const ColumnMoments& m = moments[static_cast<std::size_t>(c)];
            s(i, c) = (v - m.mean) / m.std;
            present(i, c) = 1.0;
        }

    // Pairwise correlations over the rows where both columns are present.
    const Eigen::MatrixXd products = s.transpose() * s;
    const Eigen::MatrixXd counts = present.transpose() * present;
    Eigen::MatrixXd correlation(a, a);
    // With fewer than two shared rows a pair is taken as uncorrelated, which also avoids dividing
    // by zero. Scores use the mean and deviation of the whole column, not of the shared rows, so
    // an entry can exceed 1 in size: 1.2 between two columns gives eigenvalues -0.2 and 2.2, and
    // whitening drops the first.
    for (Eigen::Index p = 0; p < a; ++p)
        for (Eigen::Index q = 0; q < a; ++q)
            correlation(p, q) = counts(p, q) >= 2.0 ? products(p, q) / (counts(p, q) - 1.0) : 0.0;

    // One whitening per pattern of present columns; most data has one or a few patterns.
    std::unordered_map<std::string, Eigen::MatrixXd> by_pattern;
    // One character per active column, all rewritten for each row, so the string can serve as the
    // cache key: "101" means the first and third are present.
    std::string pattern(static_cast<std::size_t>(a), '0');
    std::vector<Eigen::Index> observed;
    for (Eigen::Index i = 0; i < n; ++i) {
        bool infinite = false;
        // Looks at all columns, not just the active ones, so an infinity counts even in a column
        // left out for lack of spread.
        for (Eigen::Index j = 0; j < k; ++j) infinite = infinite || std::isinf(values(i, j));
        if (infinite) {
            distances[static_cast<std::size_t>(i)] = std::numeric_limits<double>::infinity();
            continue;
        }
        observed.clear();
        for (Eigen::Index c = 0; c < a; ++c) {
            const bool here = present(i, c) != 0.0;
            pattern[static_cast<std::size_t>(c)] = here ? '1' : '0';
            if (here) observed.push_back(c);
        }
        // The distance keeps its initial NaN.
        if (observed.empty()) continue;

        auto it = by_pattern.find(pattern);
        // Equal patterns give equal observed lists, so a cached whitening has its rows in the same
        // order as x below.
        if (it == by_pattern.end()) {
            const auto o = static_cast<Eigen::Index>(observed.size());
            Eigen::MatrixXd sub(o, o);
            for (Eigen::Index p = 0; p < o; ++p)
                for (Eigen::Index q = 0; q < o; ++q)
                    sub(p, q) = correlation(observed[static_cast<std::size_t>(p)],
                                            observed[static_cast<std::size_t>(q)]);
            it = by_pattern.emplace(pattern, whitening(sub)).first;
        }
        const Eigen::MatrixXd& w = it->second;
        Eigen::VectorXd x(static_cast<Eigen::Index>(observed.size()));
        for (std::size_t p = 0; p < observed.size(); ++p)
            x(static_cast<Eigen::Index>(p)) = s(i, observed[p]);
        // With one observed column the correlation is 1 and the distance is the absolute z-score.
        distances[static_cast<std::size_t>(i)] = (w.transpose() * x).norm();
    }
    return distances;
}

}  // namespace ombrel::nodes::outlier_detection
