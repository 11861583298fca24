// The trained surrogate model: prediction in the data's units and its text form.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/surrogate_model.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <boost/json/array.hpp>

#include "platform/json/text.hpp"
#include "platform/support/error.hpp"

namespace ombrel::nodes::smt_surrogate {

namespace {
boost::json::array names_json(const std::vector<std::string>& names) {
    return boost::json::array(names.begin(), names.end());
}
}  // namespace

// The regressor must not be null, as it is dereferenced here. The body reads parts_, since the
// parameter has already been moved from.
SurrogateModel::SurrogateModel(Parts parts) : parts_(std::move(parts)) {
    // The state never changes, so its digest is taken once rather than per cache key.
    support::Digest digest(support::DigestAlgorithm::MD5);
    // The regressor knows only scaled values, so the scalers belong in the digest: two data sets
    // that differ only in units can share a scaled fit yet predict differently.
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

// The digest leaves out the names and the training count, so they are written out here. Writing
// the names as JSON keeps a comma or quote inside a name from blurring the list.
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

Prediction SurrogateModel::predict(const models::Matrix& points, bool with_variance,
                                   async::ComputePool* pool) const {
    const auto d = static_cast<Eigen::Index>(parts_.variables.size());
    // A matrix without rows passes whatever its width and yields an answer with 0 rows.
    if (points.cols() != d && points.rows() > 0)
        throw ValueError(fmt::format("Expected {} values per point (variables: {}), got {}", d,
                                     fmt::join(parts_.variables, ", "), points.cols()));
    const auto targets = static_cast<Eigen::Index>(parts_.targets.size());
    // When this is true the regressor has to return a variance, because each block dereferences it
    // unchecked.
    const bool variance = with_variance && parts_.model_type == ModelType::KRG;
    const Eigen::Index m = points.rows();
    // Both result matrices get their full size before any block runs. Blocks then write to
    // disjoint rows, so they need no lock and may finish in any order.
    Prediction out{.mean = models::Matrix(m, targets), .variance = std::nullopt};
    if (variance) out.variance = models::Matrix(m, targets);
    // Blocks of a few hundred points: enough work per block to pay for handing it over, and
    // enough blocks to keep every thread busy to the end.
    constexpr Eigen::Index kBlock = 256;
    // Rounds up: 600 points give 855 / 256 = 3 blocks of 256, 256 and 88 rows, and 0 points give
    // none.
    const auto blocks = static_cast<std::size_t>((m + kBlock - 1) / kBlock);
    const auto predict_block = [&](std::size_t b) {
        const Eigen::Index start = static_cast<Eigen::Index>(b) * kBlock;
        const Eigen::Index rows = std::min(kBlock, m - start);
        // Only this block's rows are scaled, and its results go back to data units straight away,
        // so regressors never see unscaled numbers.
        const Prediction p = parts_.regressor->predict(
            parts_.x_scaler.transform(points.middleRows(start, rows)), variance);
        out.mean.middleRows(start, rows) = parts_.y_scaler.inverse(p.mean);
        if (variance)
            out.variance->middleRows(start, rows) = parts_.y_scaler.inverse_variance(*p.variance);
    };
    // A single block runs on the calling thread, as there is nothing to share out.
    if (pool && blocks > 1)
        async::parallel_for(*pool, blocks, predict_block);
    else
        for (std::size_t b = 0; b < blocks; ++b) predict_block(b);
    return out;
}

// Pairs targets and metrics by index, so metrics must hold an entry for each target.
boost::json::object SurrogateModel::metrics_json() const {
    boost::json::object out;
    for (std::size_t t = 0; t < parts_.targets.size(); ++t)
        out[parts_.targets[t]] = smt_surrogate::to_json(parts_.metrics[t]);
    return out;
}

boost::json::object SurrogateModel::info_json() const {
    // Relies on to_json() always returning an object. The object is copied out before the
    // temporary holding it is destroyed.
    boost::json::object out = to_json()->as_object();
    out["metrics"] = metrics_json();
    return out;
}

}  // namespace ombrel::nodes::smt_surrogate
