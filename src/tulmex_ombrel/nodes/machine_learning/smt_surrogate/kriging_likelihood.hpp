#pragma once
// The concentrated likelihood of a Gaussian process with a constant mean and the anisotropic
// squared-exponential correlation
//     R_ij = exp(-sum_k theta_k (x_ik - x_jk)^2) + nugget * [i == j].
// With the mean beta and the process variance sigma^2 at their closed-form optima, what is left
// to choose is theta; the negative log-likelihood, up to a constant, is
//     n/2 log sigma^2 + 1/2 log det R,
// minimised over log theta.
#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace ombrel::nodes::smt_surrogate {

// exp(-sum_k theta_k (a_ik - b_jk)^2) for every row i of `a` and j of `b`.
Eigen::MatrixXd correlation(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b,
                            const Eigen::VectorXd& theta);

// Everything a fitted process keeps for prediction.
struct KrigingFit {
    Eigen::VectorXd theta;
    double nugget = 0.0;
    double beta = 0.0;
    double sigma2 = 0.0;
    Eigen::VectorXd alpha;      // R^-1 (y - beta)
    Eigen::MatrixXd chol;       // lower Cholesky factor L of R
    Eigen::VectorXd l_inv_one;  // L^-1 1
    double one_r_one = 1.0;     // 1' R^-1 1
    double neg_log_likelihood = 0.0;
};

class KrigingLikelihood {
  public:
    // `x` is n x d, `y` has n values. The nugget is relative to the unit diagonal of R.
    KrigingLikelihood(Eigen::MatrixXd x, Eigen::VectorXd y, double nugget);

    // The negative log-likelihood at log theta; +inf where R is not positive definite. With a
    // gradient pointer, also d/d(log theta).
    double value(const Eigen::VectorXd& log_theta, Eigen::VectorXd* gradient = nullptr) const;

    // The full state at log theta. Throws ValueError "Correlation matrix is not positive
    // definite" where value() answers +inf.
    KrigingFit fit(const Eigen::VectorXd& log_theta) const;

    Eigen::Index size() const { return x_.rows(); }
    Eigen::Index dimensions() const { return x_.cols(); }

  private:
    struct Factor;
    bool factorise(const Eigen::VectorXd& theta, Factor& out) const;

    Eigen::MatrixXd x_;
    Eigen::VectorXd y_;
    double nugget_;
};

}  // namespace ombrel::nodes::smt_surrogate
