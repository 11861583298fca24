// Outlier detection by method over the chosen columns.
#include "tulmex_ombrel/nodes/data_processing/outlier_detection/outlier_detector.hpp"

#include <algorithm>
#include <cmath>

#include "platform/json/float_text.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/data_processing/outlier_detection/column_statistics.hpp"
#include "tulmex_ombrel/nodes/data_processing/outlier_detection/mahalanobis.hpp"

namespace ombrel::nodes::outlier_detection {
namespace {

// Row i of the column lands at index i, and missing values are copied along with the rest, so the
// flags computed from this vector line up with the rows of the data set.
std::vector<double> column_values(const models::Matrix& data, Eigen::Index column) {
    std::vector<double> out(static_cast<std::size_t>(data.rows()));
    for (Eigen::Index i = 0; i < data.rows(); ++i)
        out[static_cast<std::size_t>(i)] = data(i, column);
    return out;
}

}  // namespace

OutlierMethod parse_outlier_method(std::string_view text) {
    if (auto method = outlier_method_names.parse(text)) return *method;
    throw ValueError("Unknown outlier method: " + std::string(text));
}

models::ColumnIndices resolve_columns(const models::DataSet& dataset,
                                      const std::vector<std::string>& parameters) {
    if (parameters.empty()) {
        models::ColumnIndices columns = dataset.get_evaluation_columns();
        if (columns.empty())
            throw ValueError(
                "Data set '" + dataset.name() +
                "' has no evaluation columns: list the columns to examine in 'parameters'");
        return columns;
    }
    const auto& ids = dataset.column_ids();
    models::ColumnIndices columns;
    for (const std::string& name : parameters) {
        // The search starts at column 1, so a name that only column 0 could match ends as unknown.
        // It stops at the first match, and a column for which the registry has no parameter is
        // passed over.
        Eigen::Index found = -1;
        for (std::size_t c = 1; c < ids.size() && found < 0; ++c) {
            const models::Parameter* p = dataset.registry()->get_parameter(ids[c]);
            if (p && p->name == name) found = static_cast<Eigen::Index>(c);
        }
        if (found < 0) throw ValueError("Unknown parameter: " + name);
        // A repeated name must not add its column twice: with a at column 1 and b at column 2, the
        // list a, b, a gives 1, 2. Two equal columns would make the covariance behind the
        // Mahalanobis distance singular.
        if (std::find(columns.begin(), columns.end(), found) == columns.end())
            columns.push_back(found);
    }
    return columns;
}

std::vector<bool> find_outliers(const models::DataSet& dataset,
                                const models::ColumnIndices& columns, OutlierMethod method,
                                double threshold) {
    // The finiteness test is needed for NaN, which would pass the comparison with 0 and then make
    // every later comparison with the threshold false.
    if (!std::isfinite(threshold) || threshold <= 0.0)
        throw ValueError("threshold must be a finite number greater than 0, got " +
                         json::double_text(threshold));
    const models::Matrix& data = dataset.data();
    std::vector<bool> flags(static_cast<std::size_t>(data.rows()), false);

    // This method judges a row by all columns together, so the columns are gathered into one
    // matrix, in the order given, and yield one distance per row.
    if (method == OutlierMethod::MAHALANOBIS) {
        Eigen::MatrixXd selected(data.rows(), static_cast<Eigen::Index>(columns.size()));
        for (std::size_t c = 0; c < columns.size(); ++c)
            selected.col(static_cast<Eigen::Index>(c)) = data.col(columns[c]);
        const std::vector<double> d = mahalanobis_distances(selected);
        // A NaN distance compares false and leaves its row unflagged.
        for (std::size_t i = 0; i < d.size(); ++i) flags[i] = d[i] > threshold;
        return flags;
    }
    // The other methods test each column alone, and one hit is enough: a row flagged false in the
    // first column and true in the second ends up true. With no columns, no row is flagged.
    for (Eigen::Index column : columns) {
        const std::vector<double> values = column_values(data, column);
        // MAHALANOBIS has already returned, so whatever is not ZSCORE is treated as IQR. A new
        // enumerator needs its own branch before this fallback.
        const std::vector<bool> column_flags = method == OutlierMethod::ZSCORE
                                                   ? zscore_outliers(values, threshold)
                                                   : iqr_outliers(values, threshold);
        for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = flags[i] || column_flags[i];
    }
    return flags;
}

OutlierSplit split_outliers(const models::DataSet& dataset, OutlierMethod method, double threshold,
                            const std::vector<std::string>& parameters) {
    // Names are resolved before the threshold is checked, so an unknown parameter is reported
    // first when both are wrong.
    const models::ColumnIndices columns = resolve_columns(dataset, parameters);
    const std::vector<bool> flags = find_outliers(dataset, columns, method, threshold);
    // The exact complement of the flags, so each row goes to one part and only one: flags 0, 1, 0
    // keep rows 0 and 2.
    std::vector<bool> keep(flags.size());
    for (std::size_t i = 0; i < flags.size(); ++i) keep[i] = !flags[i];

    OutlierSplit split;
    split.inliers = std::make_shared<models::DataSet>(dataset.filter_designs(keep));
    models::DataSet outliers = dataset.filter_designs(flags);
    split.outlier_ids = outliers.design_ids();
    // The filtered set still comes from the input, so a new set is built from its contents to
    // carry the "_outliers" name.
    split.outliers = std::make_shared<models::DataSet>(dataset.name() + "_outliers",
                                                       outliers.data(), outliers.column_ids(),
                                                       outliers.registry(), outliers.description());
    return split;
}

}  // namespace ombrel::nodes::outlier_detection
