/*
 * Declares the record that reports an outlier detection and the helper that fills it in. The
 * method enum is shared with the node's configuration, and its values come from
 * outlier_method_names. make_outlier_metadata gathers the results in a JSON object and passes it
 * through the record type's validate, so the keys used there must match the field names declared
 * in outlier_metadata_type.
 */
#pragma once
// The typed metadata that outlier_detection attaches to its `output`: how the outliers were
// found and which designs they are.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/record/record.hpp"
#include "tulmex_ombrel/nodes/data_processing/outlier_detection/outlier_detector.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::nodes::outlier_detection {

// "zscore" | "iqr" | "mahalanobis", shared by the configuration and the metadata.
inline const record::EnumTypePtr& outlier_method_enum() {
    // Built on the first call. As the function is inline, translation units linked together share
    // this one object.
    static const record::EnumTypePtr e = std::make_shared<const record::EnumType>(
        record::EnumType{.name = "OutlierMethod",
                         .description = "How outliers are detected",
                         .values = outlier_method_names.names()});
    return e;
}

inline const record::RecordTypePtr& outlier_metadata_type() {
    using namespace record;
    // The type is derived once and reused for each record. Renaming a field here means changing
    // the key in make_outlier_metadata too.
    static const RecordTypePtr type = derive_metadata_type({
        .name = "OutlierMetadata",
        .description = "Result of an outlier detection",
        .fields =
            {
                {.name = "method",
                 .type = enum_of(outlier_method_enum()),
                 .description = "Detection method used"},
                {.name = "threshold",
                 .type = number_t(),
                 .description = "Threshold a design had to exceed to count as an outlier"},
                {.name = "n_outliers",
                 .type = integer_t(),
                 .description = "Number of designs found to be outliers",
                 .constraints = {.ge = 0}},
                {.name = "outlier_ids",
                 .type = list_of(integer_t()),
                 .description = "Design ids of the outliers, in row order"},
            },
    });
    return type;
}

// A validated OutlierMetadata record.
inline record::Record make_outlier_metadata(std::string_view method, double threshold,
                                            const std::vector<std::int64_t>& outlier_ids) {
    // Holds design ids, not row numbers, in the order the caller gives them.
    boost::json::array ids;
    ids.reserve(outlier_ids.size());
    for (std::int64_t id : outlier_ids) ids.emplace_back(id);
    // The count is taken from the list itself, so the two cannot disagree. The cast stores it as a
    // signed integer, the same JSON kind as the ids; a plain size would be stored as unsigned.
    boost::json::object values{{"method", method},
                               {"threshold", threshold},
                               {"n_outliers", static_cast<std::int64_t>(outlier_ids.size())},
                               {"outlier_ids", std::move(ids)}};
    return outlier_metadata_type()->validate(values);
}

}  // namespace ombrel::nodes::outlier_detection
