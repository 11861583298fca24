#pragma once
// Outlier detection over the columns of a data set, free of the node machinery.
//
//   zscore       |v - mean| / std > threshold in any considered column (sample std);
//   iqr          v outside [Q1 - t * IQR, Q3 + t * IQR] in any considered column, quartiles by
//                linear interpolation between order statistics (column_statistics.hpp);
//   mahalanobis  the distance over all considered columns > threshold (mahalanobis.hpp).
//
// Missing values (NaN) are left out of the statistics and never make a design an outlier by
// themselves; an infinite value always does. A column without enough values to measure spread
// (fewer than two, or all equal for zscore) flags nothing.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/support/enum_names.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::outlier_detection {

enum class OutlierMethod { ZSCORE, IQR, MAHALANOBIS };
inline constexpr auto outlier_method_names = support::enum_names<OutlierMethod>({
    {OutlierMethod::ZSCORE, "zscore"},
    {OutlierMethod::IQR, "iqr"},
    {OutlierMethod::MAHALANOBIS, "mahalanobis"},
});

inline std::string_view to_string(OutlierMethod method) {
    return outlier_method_names.name(method);
}
// The inverse; ValueError "Unknown outlier method: <text>".
OutlierMethod parse_outlier_method(std::string_view text);

// The columns to examine: the first column of each named parameter, in the order given
// (repeats once), or every evaluation column when `parameters` is empty. ValueError
// "Unknown parameter: <name>" for a name no column of the data set has, and a message naming
// `parameters` when the list is empty and the data set has no evaluation column.
models::ColumnIndices resolve_columns(const models::DataSet& dataset,
                                      const std::vector<std::string>& parameters);

// One flag per design. ValueError naming `threshold` unless it is finite and greater than 0.
std::vector<bool> find_outliers(const models::DataSet& dataset,
                                const models::ColumnIndices& columns, OutlierMethod method,
                                double threshold);

struct OutlierSplit {
    std::shared_ptr<models::DataSet> inliers;   // the input's name
    std::shared_ptr<models::DataSet> outliers;  // "<name>_outliers"
    std::vector<std::int64_t> outlier_ids;      // design ids, in row order
};

// Both parts share the input's registry and columns; the rows keep their order.
OutlierSplit split_outliers(const models::DataSet& dataset, OutlierMethod method, double threshold,
                            const std::vector<std::string>& parameters);

}  // namespace ombrel::nodes::outlier_detection
