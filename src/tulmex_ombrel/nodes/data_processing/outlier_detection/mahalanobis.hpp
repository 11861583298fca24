#pragma once
// Mahalanobis distances of the rows of a matrix, with missing values and singular covariances.
//
// Statistics, each over the values that are present (NaN is missing; infinities are left out
// too): the mean and sample standard deviation of each column, and the covariance of each pair
// of columns over the rows where both are present. Columns are standardised first, so the
// distance does not depend on their scales and the singularity test below is relative to
// correlations, not to units. A column with fewer than two values or no spread carries no
// information and takes no part.
//
// The inverse is the pseudo-inverse, taken from the eigen-decomposition of the symmetric
// correlation matrix with eigenvalues at or below 1e-10 of the largest treated as zero (and
// negative ones, which pairwise estimates can produce, as well): collinear or constant
// combinations of columns then add nothing to the distance instead of dividing by zero.
//
// A row is measured over the columns it has: its distance uses the sub-matrix of those columns
// (the covariance of the marginal distribution), so a missing value never makes a row far by
// itself. A row with no usable value has distance NaN; a row with an infinite value has
// distance +inf.
#include <Eigen/Core>
#include <vector>

namespace ombrel::nodes::outlier_detection {

// One distance per row of `values` (n designs x k columns).
std::vector<double> mahalanobis_distances(const Eigen::MatrixXd& values);

}  // namespace ombrel::nodes::outlier_detection
