// Fitting and applying the per-column standardisation.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/scaler.hpp"

#include <algorithm>
#include <cmath>

namespace ombrel::nodes::smt_surrogate {

Scaler Scaler::standardize(const models::Matrix& m) {
    const Eigen::RowVectorXd mean = m.colwise().mean();
    Eigen::RowVectorXd scale(m.cols());
    for (Eigen::Index k = 0; k < m.cols(); ++k) {
        // Divides by n rather than n - 1, so a single row has variance 0 and falls to scale 1
        // below.
        const double var = (m.col(k).array() - mean(k)).square().mean();
        const double sd = std::sqrt(var);
        // Relative test: a column of equal large values has a rounding-level spread only.
        scale(k) = sd > 1e-12 * std::max(1.0, std::abs(mean(k))) ? sd : 1.0;
    }
    return Scaler(mean, scale);
}

Scaler Scaler::identity(Eigen::Index columns) {
    return Scaler(Eigen::RowVectorXd::Zero(columns), Eigen::RowVectorXd::Ones(columns));
}

models::Matrix Scaler::transform(const models::Matrix& m) const {
    return (m.rowwise() - mean_).array().rowwise() / scale_.array();
}

models::Matrix Scaler::inverse(const models::Matrix& m) const {
    return (m.array().rowwise() * scale_.array()).matrix().rowwise() + mean_;
}

models::Matrix Scaler::inverse_variance(const models::Matrix& v) const {
    return v.array().rowwise() * scale_.array().square();
}

}  // namespace ombrel::nodes::smt_surrogate
