/*
 * Builds the record types that describe the JSON going into and out of the surrogate routes. Each
 * type sits behind a function that makes it on the first call and then returns a reference to that
 * same shared pointer. The types mirror what the model code reads and writes: points_matrix reads
 * the request, predict_answer fills the prediction answer and info_json the model summary. The
 * summary nests the per-target metrics type by calling its function, so the two stay in step.
 */
#pragma once
// The records of the surrogate node's extension routes: the body of `predict`, its answer, and
// the answer of `info`. The HTTP layer validates against them and documents them. Computed answers
// may overflow (a polynomial at a huge point), so their numbers are not held to be finite: how
// they are written is the answer writer's concern.
#include <boost/json/array.hpp>

#include "platform/record/record.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/metadata_types.hpp"

namespace ombrel::nodes::smt_surrogate {

// The type fixes only the nesting and that the values are numbers. How many values a point needs
// depends on the trained model, so points_matrix checks that later.
inline const record::RecordTypePtr& predict_request_type() {
    using namespace record;
    // A function-local static is initialised once, even with concurrent first calls, and on first
    // use, so it does not depend on the initialisation order of other source files.
    static const RecordTypePtr type = RecordType::make({
        .name = "PredictRequest",
        .description = "Points at which to predict the targets",
        .fields = {{.name = "points",
                    .type = list_of(list_of(number_t())),
                    .description = "One list per point, one value per design variable, in the "
                                   "order of the model's variables"}},
        .example =
            boost::json::object{{"points", boost::json::array{boost::json::array{0.5, 1.0}}}},
    });
    return type;
}

// The field names must match the keys predict_answer writes. It always writes variances, as null
// when the model gives none, which is why that field is optional.
inline const record::RecordTypePtr& predict_response_type() {
    using namespace record;
    static const RecordTypePtr type = RecordType::make({
        .name = "PredictResponse",
        .description = "Predicted target values, one row per point",
        .fields =
            {
                {.name = "targets",
                 .type = list_of(string_t()),
                 .description = "Target names, the order of each row's values"},
                {.name = "predictions",
                 .type = list_of(list_of(number_t())),
                 .description = "Predicted values, one row per point",
                 .allow_non_finite = true},
                {.name = "variances",
                 .type = optional(list_of(list_of(number_t()))),
                 .description = "Prediction variances, one row per point (KRG only, else null)",
                 .default_value = nullptr,
                 .allow_non_finite = true},
            },
    });
    return type;
}

// The two nulls are independent: with a single test design r2 is null while rmse still has a
// value.
inline const record::RecordTypePtr& surrogate_target_metrics_type() {
    using namespace record;
    static const RecordTypePtr type = RecordType::make({
        .name = "SurrogateTargetMetrics",
        .description = "Quality of the model for one target, on the held-out test designs",
        .fields =
            {
                {.name = "r2",
                 .type = optional(number_t()),
                 .description = "Coefficient of determination (null with fewer than two test "
                                "designs or equal test values)",
                 .allow_non_finite = true},
                {.name = "rmse",
                 .type = optional(number_t()),
                 .description = "Root-mean-square error (null without test designs)",
                 .allow_non_finite = true},
                {.name = "n_train", .type = integer_t(), .description = "Training designs"},
                {.name = "n_test", .type = integer_t(), .description = "Test designs"},
            },
    });
    return type;
}

// Metrics is a map because its keys are target names, known only once a model is trained; the
// other fields are the ones SurrogateModel::to_json writes.
inline const record::RecordTypePtr& surrogate_info_type() {
    using namespace record;
    // Initialising this static calls surrogate_target_metrics_type(), so the nested type exists
    // first whichever function a caller reaches first. That function must never refer back to this
    // one, or initialisation would recurse.
    static const RecordTypePtr type = RecordType::make({
        .name = "SurrogateInfo",
        .description = "The trained model of a surrogate node",
        .fields =
            {
                {.name = "model_type",
                 .type = enum_of(surrogate_model_type_enum()),
                 .description = "Type of the trained model"},
                {.name = "variables",
                 .type = list_of(string_t()),
                 .description = "Design variables, the order of a point's values"},
                {.name = "targets", .type = list_of(string_t()), .description = "Targets"},
                {.name = "n_train", .type = integer_t(), .description = "Training designs"},
                {.name = "metrics",
                 .type = map_of(record_of(surrogate_target_metrics_type())),
                 .description = "Metrics per target"},
            },
    });
    return type;
}

}  // namespace ombrel::nodes::smt_surrogate
