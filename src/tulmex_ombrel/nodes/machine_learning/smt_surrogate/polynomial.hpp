#pragma once
// LS and QP: least-squares polynomials of degree 1 (intercept + linear terms) and degree 2
// (intercept, linear terms, squares and every pairwise product).
#include <Eigen/Core>

#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/regressor.hpp"

namespace ombrel::nodes::smt_surrogate {

class PolynomialRegressor : public Regressor {
  public:
    // Number of polynomial terms for `variables` inputs: d + 1, or (d + 1)(d + 2) / 2.
    static Eigen::Index term_count(Eigen::Index variables, int degree);

    // Fits one coefficient column per column of `y`. Rank-deficient systems (a constant or
    // repeated variable) get a basic solution. Throws ValueError "<LS|QP> needs at least <p>
    // training designs for <d> variables, got <n>" when there are fewer rows than terms: the
    // fit would then be underdetermined.
    static PolynomialRegressor fit(const models::Matrix& x, const models::Matrix& y, int degree);

    Prediction predict(const models::Matrix& x, bool with_variance) const override;
    void feed_state(support::Digest& digest) const override;

    int degree() const { return degree_; }
    // terms x targets, in the order of `features`.
    const Eigen::MatrixXd& coefficients() const { return coefficients_; }

    // The design matrix: 1, x_1..x_d, then (degree 2) x_i * x_j for i <= j, row-major by i.
    static Eigen::MatrixXd features(const models::Matrix& x, int degree);

  private:
    PolynomialRegressor(int degree, Eigen::MatrixXd coefficients)
        : degree_(degree), coefficients_(std::move(coefficients)) {}
    int degree_;
    Eigen::MatrixXd coefficients_;
};

}  // namespace ombrel::nodes::smt_surrogate
