#pragma once
// Per-column standardisation of X and Y: (v - mean) / scale. Models train on the scaled values
// so that one set of numerical defaults (hyper-parameter boxes, basis widths, regularisation)
// fits data of any unit; predictions are scaled back.
#include <Eigen/Core>
#include <utility>

#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::smt_surrogate {

class Scaler {
  public:
    Scaler() = default;  // no columns
    // Mean 0 and standard deviation 1 per column. A constant column keeps scale 1, so it maps
    // to 0 instead of dividing by zero. `m` must have at least one row.
    static Scaler standardize(const models::Matrix& m);
    // Leaves `columns` columns as they are (normalisation switched off).
    static Scaler identity(Eigen::Index columns);

    models::Matrix transform(const models::Matrix& m) const;
    models::Matrix inverse(const models::Matrix& m) const;
    // Variances come back in the squared unit of the column.
    models::Matrix inverse_variance(const models::Matrix& v) const;

    const Eigen::RowVectorXd& mean() const { return mean_; }
    const Eigen::RowVectorXd& scale() const { return scale_; }

  private:
    Scaler(Eigen::RowVectorXd mean, Eigen::RowVectorXd scale)
        : mean_(std::move(mean)), scale_(std::move(scale)) {}
    Eigen::RowVectorXd mean_;
    Eigen::RowVectorXd scale_;
};

}  // namespace ombrel::nodes::smt_surrogate
