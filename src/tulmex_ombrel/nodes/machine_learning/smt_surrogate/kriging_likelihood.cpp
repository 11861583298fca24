// The kriging likelihood and its gradient in the log length scales.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/kriging_likelihood.hpp"

#include <cmath>
#include <limits>

#include "platform/support/error.hpp"

namespace ombrel::nodes::smt_surrogate {

namespace {
// Keeps log sigma^2 finite for a target the process reproduces exactly.
constexpr double kMinSigma2 = 1e-300;
}  // namespace

Eigen::MatrixXd correlation(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b,
                            const Eigen::VectorXd& theta) {
    // Column by column, so each pass runs over contiguous memory that stays in cache; the
    // exponential, the costly part, then runs once over the whole block.
    Eigen::MatrixXd out = Eigen::MatrixXd::Zero(a.rows(), b.rows());
    for (Eigen::Index j = 0; j < b.rows(); ++j)
        for (Eigen::Index k = 0; k < a.cols(); ++k)
            out.col(j).array() += theta(k) * (a.col(k).array() - b(j, k)).square();
    out.array() = (-out.array()).exp();
    return out;
}

struct KrigingLikelihood::Factor {
    Eigen::MatrixXd c;  // correlation without nugget
    Eigen::LLT<Eigen::MatrixXd> llt;
    Eigen::VectorXd l_inv_one, resid;  // L^-1 1, L^-1 (y - beta)
    double beta = 0.0, sigma2 = 0.0, one_r_one = 1.0, nll = 0.0;
};

KrigingLikelihood::KrigingLikelihood(Eigen::MatrixXd x, Eigen::VectorXd y, double nugget)
    : x_(std::move(x)), y_(std::move(y)), nugget_(nugget) {}

bool KrigingLikelihood::factorise(const Eigen::VectorXd& theta, Factor& f) const {
    const Eigen::Index n = x_.rows();
    f.c = correlation(x_, x_, theta);
    f.c.diagonal().setOnes();
    Eigen::MatrixXd r = f.c;
    r.diagonal().array() += nugget_;
    f.llt.compute(r);
    if (f.llt.info() != Eigen::Success) return false;
    const auto l = f.llt.matrixL();
    f.l_inv_one = l.solve(Eigen::VectorXd::Ones(n));
    const Eigen::VectorXd l_inv_y = l.solve(y_);
    f.one_r_one = f.l_inv_one.squaredNorm();
    f.beta = f.l_inv_one.dot(l_inv_y) / f.one_r_one;
    f.resid = l_inv_y - f.beta * f.l_inv_one;
    f.sigma2 = std::max(f.resid.squaredNorm() / static_cast<double>(n), kMinSigma2);
    const double log_det = 2.0 * f.llt.matrixLLT().diagonal().array().log().sum();
    f.nll = 0.5 * static_cast<double>(n) * std::log(f.sigma2) + 0.5 * log_det;
    return std::isfinite(f.nll);
}

double KrigingLikelihood::value(const Eigen::VectorXd& log_theta, Eigen::VectorXd* gradient) const {
    const Eigen::VectorXd theta = log_theta.array().exp();
    Factor f;
    if (!factorise(theta, f)) {
        if (gradient) gradient->setZero(log_theta.size());
        return std::numeric_limits<double>::infinity();
    }
    if (gradient) {
        // d nll / d theta_k = 1/2 sum_ij W_ij C_ij (x_ik - x_jk)^2 with
        // W = alpha alpha' / sigma^2 - R^-1; the optimal beta and sigma^2 contribute nothing
        // (they are stationary). The sum expands into products with M = W o C.
        const Eigen::Index n = x_.rows();
        const Eigen::VectorXd alpha = f.llt.matrixU().solve(f.resid);
        Eigen::MatrixXd m = f.llt.solve(Eigen::MatrixXd::Identity(n, n));
        m = (alpha * alpha.transpose() / f.sigma2 - m).cwiseProduct(f.c);
        const Eigen::VectorXd row_sums = m.rowwise().sum();
        const Eigen::MatrixXd mx = m * x_;
        const Eigen::VectorXd sq_terms = x_.cwiseAbs2().transpose() * row_sums;
        const Eigen::VectorXd cross_terms = x_.cwiseProduct(mx).colwise().sum().transpose();
        *gradient = theta.cwiseProduct(sq_terms - cross_terms);
    }
    return f.nll;
}

KrigingFit KrigingLikelihood::fit(const Eigen::VectorXd& log_theta) const {
    KrigingFit out;
    out.theta = log_theta.array().exp();
    Factor f;
    if (!factorise(out.theta, f)) throw ValueError("Correlation matrix is not positive definite");
    out.nugget = nugget_;
    out.beta = f.beta;
    out.sigma2 = f.sigma2;
    out.alpha = f.llt.matrixU().solve(f.resid);
    out.chol = f.llt.matrixL();
    out.l_inv_one = std::move(f.l_inv_one);
    out.one_r_one = f.one_r_one;
    out.neg_log_likelihood = f.nll;
    return out;
}

}  // namespace ombrel::nodes::smt_surrogate
