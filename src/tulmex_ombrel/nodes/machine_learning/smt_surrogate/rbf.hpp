#pragma once
// RBF: Gaussian radial basis interpolation, phi(r) = exp(-(r / width)^2), one centre per
// training design, with a small ridge term on the diagonal that keeps the system positive
// definite when centres crowd or the basis is wide. The targets' mean is a constant tail, so far
// from the data a prediction returns to it rather than to 0.
//
// The width is chosen among a geometric range of multiples of the mean nearest-neighbour
// distance by the exact leave-one-out error of each candidate (e_i = w_i / (A^-1)_ii), summed
// over the targets, each relative to its own variance.
#include <Eigen/Core>

#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/regressor.hpp"

namespace ombrel::nodes::smt_surrogate {

class RbfRegressor : public Regressor {
  public:
    static constexpr double kDefaultRegularization = 1e-8;

    // Throws ValueError "RBF system could not be solved for any basis width" when no candidate
    // gives a positive definite system (only possible with regularization 0).
    static RbfRegressor fit(const models::Matrix& x, const models::Matrix& y,
                            double regularization = kDefaultRegularization);

    Prediction predict(const models::Matrix& x, bool with_variance) const override;
    void feed_state(support::Digest& digest) const override;

    double width() const { return width_; }
    double regularization() const { return regularization_; }

  private:
    RbfRegressor(Eigen::MatrixXd centres, Eigen::RowVectorXd offset, Eigen::MatrixXd weights,
                 double width, double regularization)
        : centres_(std::move(centres)),
          offset_(std::move(offset)),
          weights_(std::move(weights)),
          width_(width),
          regularization_(regularization) {}

    Eigen::MatrixXd centres_;    // n x d
    Eigen::RowVectorXd offset_;  // targets
    Eigen::MatrixXd weights_;    // n x targets
    double width_;
    double regularization_;
};

// Squared Euclidean distances between the rows of `a` and of `b` (a.rows() x b.rows()).
Eigen::MatrixXd squared_distances(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b);

}  // namespace ombrel::nodes::smt_surrogate
