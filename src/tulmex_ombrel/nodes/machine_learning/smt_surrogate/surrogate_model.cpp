#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/surrogate_model.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/json/array.hpp>

#include "platform/json/text.hpp"
#include "platform/support/error.hpp"

namespace ombrel::nodes::smt_surrogate {

namespace {
boost::json::array names_json(const std::vector<std::string>& names) {
    return boost::json::array(names.begin(), names.end());
}
}  // namespace

SurrogateModel::SurrogateModel(Parts parts) : parts_(std::move(parts)) {
    // The state never changes, so its digest is taken once rather than per cache key.
    support::Digest digest(support::DigestAlgorithm::MD5);
    feed_matrix(digest, parts_.x_scaler.mean());
    feed_matrix(digest, parts_.x_scaler.scale());
    feed_matrix(digest, parts_.y_scaler.mean());
    feed_matrix(digest, parts_.y_scaler.scale());
    parts_.regressor->feed_state(digest);
    state_digest_ = digest.hex_digest();
}

const ClassInfo& SurrogateModel::static_class_info() {
    static const ClassInfo info("SurrogateModel");
    return info;
}

std::string SurrogateModel::text_form() const {
    return fmt::format(
        "SurrogateModel(model_type={}, variables={}, targets={}, n_train={}, state={})",
        to_string(parts_.model_type),
        json::write(names_json(parts_.variables), json::Style::canonical),
        json::write(names_json(parts_.targets), json::Style::canonical), parts_.n_train,
        state_digest_);
}

std::optional<boost::json::value> SurrogateModel::to_json() const {
    boost::json::object out;
    out["model_type"] = to_string(parts_.model_type);
    out["variables"] = names_json(parts_.variables);
    out["targets"] = names_json(parts_.targets);
    out["n_train"] = parts_.n_train;
    return out;
}

Prediction SurrogateModel::predict(const models::Matrix& points, bool with_variance) const {
    const auto d = static_cast<Eigen::Index>(parts_.variables.size());
    if (points.cols() != d && points.rows() > 0)
        throw ValueError(fmt::format("Expected {} values per point (variables: {}), got {}", d,
                                     fmt::join(parts_.variables, ", "), points.cols()));
    const auto targets = static_cast<Eigen::Index>(parts_.targets.size());
    const bool variance = with_variance && parts_.model_type == ModelType::KRG;
    if (points.rows() == 0) {
        Prediction empty{.mean = models::Matrix(0, targets), .variance = std::nullopt};
        if (variance) empty.variance = models::Matrix(0, targets);
        return empty;
    }
    Prediction p = parts_.regressor->predict(parts_.x_scaler.transform(points), variance);
    p.mean = parts_.y_scaler.inverse(p.mean);
    if (p.variance) p.variance = parts_.y_scaler.inverse_variance(*p.variance);
    return p;
}

boost::json::object SurrogateModel::metrics_json() const {
    boost::json::object out;
    for (std::size_t t = 0; t < parts_.targets.size(); ++t)
        out[parts_.targets[t]] = smt_surrogate::to_json(parts_.metrics[t]);
    return out;
}

boost::json::object SurrogateModel::info_json() const {
    boost::json::object out = to_json()->as_object();
    out["metrics"] = metrics_json();
    return out;
}

}  // namespace ombrel::nodes::smt_surrogate
