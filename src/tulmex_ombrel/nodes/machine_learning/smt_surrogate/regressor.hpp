#pragma once
// What every surrogate model type offers once trained: predictions for new points, and its
// fitted state fed into a digest so that the trained model has a deterministic text form.
#include <Eigen/Core>
#include <optional>
#include <string>
#include <string_view>

#include "platform/support/digest.hpp"
#include "platform/support/enum_names.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::smt_surrogate {

// The model types the node offers, as the configuration names them.
enum class ModelType { KRG, RBF, LS, QP };
inline constexpr auto model_type_names = support::enum_names<ModelType>({
    {ModelType::KRG, "KRG"},
    {ModelType::RBF, "RBF"},
    {ModelType::LS, "LS"},
    {ModelType::QP, "QP"},
});

inline std::string_view to_string(ModelType type) {
    return model_type_names.name(type);
}
// Throws ValueError "Unknown model_type: <text> (expected KRG, RBF, LS or QP)".
ModelType parse_model_type(std::string_view text);

struct Prediction {
    models::Matrix mean;                     // points x targets
    std::optional<models::Matrix> variance;  // points x targets; only models that estimate it
};

// A fitted model over scaled inputs and outputs. Immutable once made, so one may predict from
// several threads at once.
class Regressor {
  public:
    virtual ~Regressor() = default;
    // `x` has one row per point and the training data's number of columns.
    virtual Prediction predict(const models::Matrix& x, bool with_variance) const = 0;
    // Feeds every fitted number (and the sizes that frame them) into `digest`.
    virtual void feed_state(support::Digest& digest) const = 0;
};

// Feeds the raw bytes of a matrix, framed by its shape.
void feed_matrix(support::Digest& digest, const Eigen::Ref<const Eigen::MatrixXd>& m);

}  // namespace ombrel::nodes::smt_surrogate
