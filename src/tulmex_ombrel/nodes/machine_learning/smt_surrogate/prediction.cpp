// The predict operation: reading points, predicting and writing the answer.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/prediction.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/support/error.hpp"

namespace ombrel::nodes::smt_surrogate {

namespace {
// The nesting is row first, then column, so an answer's outer index is the point and its inner
// index the target. A matrix with no rows gives an empty array.
boost::json::array rows_json(const models::Matrix& m) {
    boost::json::array rows;
    rows.reserve(static_cast<std::size_t>(m.rows()));
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
        boost::json::array row;
        row.reserve(static_cast<std::size_t>(m.cols()));
        for (Eigen::Index c = 0; c < m.cols(); ++c) row.emplace_back(m(r, c));
        rows.emplace_back(std::move(row));
    }
    return rows;
}
}  // namespace

models::Matrix points_matrix(const boost::json::array& points, const SurrogateModel& model) {
    const std::size_t d = model.variables().size();
    // An empty list still gives a matrix with d columns, so the width stays right even when there
    // is nothing to predict.
    models::Matrix m(static_cast<Eigen::Index>(points.size()), static_cast<Eigen::Index>(d));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const boost::json::array* point = points[i].if_array();
        const std::size_t k = point ? point->size() : 0;
        // An entry that is not an array counts as k = 0, so with two variables a bare 0.5 is
        // reported as having 0 values and [0.5] as having 1.
        if (!point || k != d)
            throw ValueError(
                fmt::format("points[{}] has {} values, expected {} (one per variable: {})", i, k, d,
                            fmt::join(model.variables(), ", ")));
        for (std::size_t j = 0; j < d; ++j) {
            const boost::json::value& v = (*point)[j];
            if (!v.is_number())
                throw ValueError(fmt::format("points[{}][{}] is not a number", i, j));
            // Integers pass the check above as well and are widened here, so 1 and 1.0 give the
            // same matrix entry.
            m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = v.to_number<double>();
        }
    }
    return m;
}

boost::json::object predict_answer(const SurrogateModel& model, const models::Matrix& points,
                                   async::ComputePool* pool) {
    // Variances are always requested; the model itself leaves the optional empty for types other
    // than KRG, and that becomes the null below.
    const Prediction p = model.predict(points, true, pool);
    boost::json::object out;
    out["targets"] = boost::json::array(model.targets().begin(), model.targets().end());
    out["predictions"] = rows_json(p.mean);
    out["variances"] =
        p.variance ? boost::json::value(rows_json(*p.variance)) : boost::json::value(nullptr);
    return out;
}

}  // namespace ombrel::nodes::smt_surrogate
