// The least-squares polynomial regressors of degree 1 and 2.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/polynomial.hpp"

#include <fmt/format.h>
#include <Eigen/QR>

#include "platform/support/error.hpp"

namespace ombrel::nodes::smt_surrogate {

// For 3 variables this gives 4 terms at degree 1 and 4 * 5 / 2 = 10 at degree 2: 1 + 3 + 6. The
// division is exact, as one of two consecutive numbers is even.
Eigen::Index PolynomialRegressor::term_count(Eigen::Index variables, int degree) {
    return degree == 1 ? variables + 1 : (variables + 1) * (variables + 2) / 2;
}

Eigen::MatrixXd PolynomialRegressor::features(const models::Matrix& x, int degree) {
    const Eigen::Index d = x.cols();
    Eigen::MatrixXd f(x.rows(), term_count(d, degree));
    f.col(0).setOnes();
    f.middleCols(1, d) = x;
    if (degree == 2) {
        // The products start after the intercept and the d linear columns. For two variables the
        // columns are 1, x1, x2, x1^2, x1 x2, x2^2; stored coefficients rely on this order.
        Eigen::Index c = d + 1;
        for (Eigen::Index i = 0; i < d; ++i)
            for (Eigen::Index j = i; j < d; ++j) f.col(c++) = x.col(i).cwiseProduct(x.col(j));
    }
    return f;
}

PolynomialRegressor PolynomialRegressor::fit(const models::Matrix& x, const models::Matrix& y,
                                             int degree) {
    const Eigen::Index terms = term_count(x.cols(), degree);
    if (x.rows() < terms)
        throw ValueError(
            fmt::format("{} needs at least {} training designs for {} variables, got {}",
                        degree == 1 ? "LS" : "QP", terms, x.cols(), x.rows()));
    const Eigen::MatrixXd f = features(x, degree);
    // Column pivoting keeps the fit defined when a variable is constant or duplicates another.
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(f);
    // One factorisation serves all targets, as each column of y is a separate right-hand side.
    Eigen::MatrixXd coefficients = qr.solve(Eigen::MatrixXd(y));
    return PolynomialRegressor(degree, std::move(coefficients));
}

Prediction PolynomialRegressor::predict(const models::Matrix& x, bool /*with_variance*/) const {
    return Prediction{.mean = features(x, degree_) * coefficients_, .variance = std::nullopt};
}

void PolynomialRegressor::feed_state(support::Digest& digest) const {
    // The degree is needed beside the coefficients: degree 1 in two variables and degree 2 in one
    // both have 3 terms.
    digest.update(&degree_, sizeof degree_);
    feed_matrix(digest, coefficients_);
}

}  // namespace ombrel::nodes::smt_surrogate
