#pragma once
// Quality of a trained surrogate per target, measured on the held-out test designs.
#include <Eigen/Core>
#include <boost/json/object.hpp>
#include <optional>

namespace ombrel::nodes::smt_surrogate {

struct TargetMetrics {
    // 1 - SS_res / SS_tot; absent with fewer than two test designs or equal test values,
    // where it is undefined.
    std::optional<double> r2;
    // Root-mean-square error; absent without test designs.
    std::optional<double> rmse;
    Eigen::Index n_train = 0;
    Eigen::Index n_test = 0;
};

TargetMetrics score_target(const Eigen::Ref<const Eigen::VectorXd>& truth,
                           const Eigen::Ref<const Eigen::VectorXd>& predicted,
                           Eigen::Index n_train);

// {"r2": number or null, "rmse": number or null, "n_train": int, "n_test": int}
boost::json::object to_json(const TargetMetrics& m);

}  // namespace ombrel::nodes::smt_surrogate
