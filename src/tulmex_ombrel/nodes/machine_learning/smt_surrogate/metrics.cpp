// The per-target quality metrics on the test designs.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/metrics.hpp"

#include <cmath>

namespace ombrel::nodes::smt_surrogate {

TargetMetrics score_target(const Eigen::Ref<const Eigen::VectorXd>& truth,
                           const Eigen::Ref<const Eigen::VectorXd>& predicted,
                           Eigen::Index n_train) {
    TargetMetrics m;
    m.n_train = n_train;
    m.n_test = truth.size();
    // Without test designs both metrics stay unset, which also avoids a division by zero below.
    if (m.n_test == 0) return m;
    const double ss_res = (truth - predicted).squaredNorm();
    m.rmse = std::sqrt(ss_res / static_cast<double>(m.n_test));
    const double ss_tot = (truth.array() - truth.mean()).square().sum();
    // For truth 1, 2, 3 and predictions 1, 2, 4, ss_res is 1 and ss_tot is 2, so r2 is 0.5. It
    // turns negative when the predictions do worse than the mean of the test values.
    if (m.n_test >= 2 && ss_tot > 0.0) m.r2 = 1.0 - ss_res / ss_tot;
    return m;
}

boost::json::object to_json(const TargetMetrics& m) {
    boost::json::object out;
    // An absent metric is written as null, so the key is present either way.
    out["r2"] = m.r2 ? boost::json::value(*m.r2) : boost::json::value(nullptr);
    out["rmse"] = m.rmse ? boost::json::value(*m.rmse) : boost::json::value(nullptr);
    out["n_train"] = m.n_train;
    out["n_test"] = m.n_test;
    return out;
}

}  // namespace ombrel::nodes::smt_surrogate
