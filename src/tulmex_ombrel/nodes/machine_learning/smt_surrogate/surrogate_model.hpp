#pragma once
// SurrogateModel: the trained model a surrogate node outputs. It maps the data set's design
// variables to its targets in their own units and remembers how well it did on the held-out
// designs. Immutable once made: downstream nodes and concurrent predict requests share it.
#include <Eigen/Core>
#include <boost/json/object.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/compute_pool.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/metrics.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/regressor.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/scaler.hpp"
#include "tulmex_ombrel/nodes/plugin_object.hpp"

namespace ombrel::nodes::smt_surrogate {

class SurrogateModel : public PluginObject {
  public:
    struct Parts {
        ModelType model_type = ModelType::KRG;
        std::vector<std::string> variables;
        std::vector<std::string> targets;
        Eigen::Index n_train = 0;
        Scaler x_scaler;
        Scaler y_scaler;
        std::shared_ptr<const Regressor> regressor;
        std::vector<TargetMetrics> metrics;  // one per target
    };
    explicit SurrogateModel(Parts parts);

    static const ClassInfo& static_class_info();  // "SurrogateModel"
    const ClassInfo& class_info() const override { return static_class_info(); }

    // SurrogateModel(model_type=KRG, variables=["x1", "x2"], targets=["f"], n_train=80,
    // state=<MD5 of every fitted number>): equal for equal training, whatever the process.
    std::string text_form() const override;
    // {"model_type", "variables", "targets", "n_train"}
    std::optional<boost::json::value> to_json() const override;

    // Predictions for `points` (one row per point, one column per variable, data units), and
    // for KRG with `with_variance` their variances (the costly part: quadratic in the training
    // designs per point). With a pool the points are split into blocks predicted on its threads
    // and the calling thread at once (async::parallel_for, safe on a pool thread); the numbers
    // are the same either way. Throws ValueError "Expected <d> values per point (variables:
    // ...), got <k>" for a matrix of the wrong width.
    Prediction predict(const models::Matrix& points, bool with_variance = true,
                       async::ComputePool* pool = nullptr) const;

    ModelType model_type() const { return parts_.model_type; }
    const std::vector<std::string>& variables() const { return parts_.variables; }
    const std::vector<std::string>& targets() const { return parts_.targets; }
    Eigen::Index n_train() const { return parts_.n_train; }
    const std::vector<TargetMetrics>& metrics() const { return parts_.metrics; }
    const Regressor& regressor() const { return *parts_.regressor; }

    // target name -> {r2, rmse, n_train, n_test}, in target order.
    boost::json::object metrics_json() const;
    // {"model_type", "variables", "targets", "n_train", "metrics"}
    boost::json::object info_json() const;

  private:
    Parts parts_;
    std::string state_digest_;
};

}  // namespace ombrel::nodes::smt_surrogate
