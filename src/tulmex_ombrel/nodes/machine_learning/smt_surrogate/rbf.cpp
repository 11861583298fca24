// The Gaussian radial basis regressor.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/rbf.hpp"

#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/support/error.hpp"

namespace ombrel::nodes::smt_surrogate {

namespace {

// The mean distance from each centre to its nearest other centre; 1 when there is none.
double mean_nearest_distance(const Eigen::MatrixXd& d2) {
    const Eigen::Index n = d2.rows();
    double sum = 0.0;
    Eigen::Index counted = 0;
    for (Eigen::Index i = 0; i < n; ++i) {
        double best = std::numeric_limits<double>::infinity();
        // Distances of exactly 0 are skipped, so duplicate designs cannot pull the mean towards 0.
        // Centres at 0, 0 and 3 each count 3, which gives a mean of 3.
        for (Eigen::Index j = 0; j < n; ++j)
            if (j != i && d2(i, j) > 0.0) best = std::min(best, d2(i, j));
        if (std::isfinite(best)) {
            sum += std::sqrt(best);
            ++counted;
        }
    }
    return counted > 0 ? sum / static_cast<double>(counted) : 1.0;
}

// Takes distances already squared, so no root is needed: where d2 equals width * width the value
// is exp(-1), about 0.37. The width must not be 0.
Eigen::MatrixXd gaussian(const Eigen::MatrixXd& d2, double width) {
    return (-d2.array() / (width * width)).exp().matrix();
}

}  // namespace

Eigen::MatrixXd squared_distances(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    // Expands |a - b|^2 into -2ab + |a|^2 + |b|^2, which needs one matrix product instead of a
    // loop over pairs. For a = 3 and b = 1 that is -6 + 9 + 1 = 4.
    Eigen::MatrixXd d2 = (-2.0 * a * b.transpose()).eval();
    d2.colwise() += a.rowwise().squaredNorm();
    d2.rowwise() += b.rowwise().squaredNorm().transpose();
    return d2.cwiseMax(0.0);  // rounding may leave tiny negatives for coincident points
}

RbfRegressor RbfRegressor::fit(const models::Matrix& x, const models::Matrix& y,
                               double regularization) {
    const Eigen::MatrixXd centres = x;
    const Eigen::Index n = centres.rows();
    const Eigen::RowVectorXd offset = y.colwise().mean();
    const Eigen::MatrixXd centred = y.rowwise() - offset;
    Eigen::RowVectorXd target_var = centred.colwise().squaredNorm() / static_cast<double>(n);
    // A target whose centred values are all 0 would otherwise score 0 / 0, and that NaN would make
    // every width be rejected below. With the floor it adds 0 to the score.
    target_var = target_var.cwiseMax(1e-300);

    Eigen::MatrixXd d2 = squared_distances(centres, centres);
    // The expansion above can leave rounding noise here; a centre's distance to itself has to be 0
    // so that its basis value is exactly 1.
    d2.diagonal().setZero();
    const double spacing = mean_nearest_distance(d2);
    const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(n, n);

    double best_score = std::numeric_limits<double>::infinity();
    double best_width = spacing;
    Eigen::MatrixXd best_weights;
    // Nine widths, each sqrt(2) times the last, from 0.5 * spacing (k = -2) to 8 * spacing (k =
    // 6).
    for (int k = -2; k <= 6; ++k) {
        const double width = spacing * std::exp2(0.5 * k);
        Eigen::MatrixXd a = gaussian(d2, width);
        a.diagonal().array() += regularization;
        Eigen::LLT<Eigen::MatrixXd> llt(a);
        if (llt.info() != Eigen::Success) continue;
        Eigen::MatrixXd weights = llt.solve(centred);
        const Eigen::MatrixXd l_inv = llt.matrixL().solve(identity);
        // With A = L L^T, entry (i, i) of the inverse is the squared norm of column i of L^-1, so
        // the full inverse is never formed.
        const Eigen::VectorXd inv_diag = l_inv.colwise().squaredNorm().transpose();
        // One factorisation yields the errors of all n left-out designs without refitting. The
        // offset is not recomputed for them: it stays the mean over all rows.
        const Eigen::MatrixXd loo = weights.array().colwise() / inv_diag.array();
        const double score = (loo.colwise().squaredNorm().array() / target_var.array()).sum();
        // The strict comparison keeps the narrower width on a tie, since widths are tried in
        // ascending order.
        if (std::isfinite(score) && score < best_score) {
            best_score = score;
            best_width = width;
            best_weights = std::move(weights);
        }
    }
    // Also reached when factorisations succeeded but no score was finite.
    if (best_weights.size() == 0 && n > 0)
        throw ValueError("RBF system could not be solved for any basis width");
    return RbfRegressor(centres, offset, std::move(best_weights), best_width, regularization);
}

Prediction RbfRegressor::predict(const models::Matrix& x, bool /*with_variance*/) const {
    const Eigen::MatrixXd phi = gaussian(squared_distances(x, centres_), width_);
    // Points x centres times centres x targets gives points x targets; the offset removed in fit
    // is then added back to every row.
    models::Matrix mean = (phi * weights_).rowwise() + offset_;
    return Prediction{.mean = std::move(mean), .variance = std::nullopt};
}

void RbfRegressor::feed_state(support::Digest& digest) const {
    // The order of these updates is part of the digest: changing it changes the text form of an
    // otherwise equal model.
    digest.update(&width_, sizeof width_);
    digest.update(&regularization_, sizeof regularization_);
    feed_matrix(digest, centres_);
    feed_matrix(digest, offset_);
    feed_matrix(digest, weights_);
}

}  // namespace ombrel::nodes::smt_surrogate
