#pragma once
// The predict operation of a surrogate node without its transport: the request's points as a
// matrix, and the answer {targets, predictions, variances} from a trained model.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/surrogate_model.hpp"

namespace ombrel::nodes::smt_surrogate {

// One row per point. Throws ValueError "points[<i>] has <k> values, expected <d> (one per
// variable: <names>)" for the first point of the wrong length, and "points[<i>][<j>] is not a
// number" for a value that is not one.
models::Matrix points_matrix(const boost::json::array& points, const SurrogateModel& model);

// {"targets": [...], "predictions": [[...] per point], "variances": [[...] per point] for KRG,
// else null}. The points are split over `pool` when one is given (SurrogateModel::predict).
boost::json::object predict_answer(const SurrogateModel& model, const models::Matrix& points,
                                   async::ComputePool* pool = nullptr);

}  // namespace ombrel::nodes::smt_surrogate
