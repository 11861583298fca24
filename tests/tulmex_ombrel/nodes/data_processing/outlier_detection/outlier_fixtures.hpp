#pragma once
// Small data sets for the outlier tests: named columns, one row per design.
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::outlier_detection::testing {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double INF = std::numeric_limits<double>::infinity();

struct Column {
    std::string name;
    models::ParameterType type = models::ParameterType::EVALUATION;
    std::vector<double> values;
};

// Designs numbered 1..n (or `ids`), one column per entry, in order.
inline std::shared_ptr<models::DataSet> make_dataset(const std::vector<Column>& columns,
                                                     std::vector<double> ids = {},
                                                     const std::string& name = "pool") {
    auto registry = std::make_shared<models::ParameterRegistry>();
    const std::size_t n = columns.empty() ? ids.size() : columns.front().values.size();
    if (ids.empty())
        for (std::size_t i = 0; i < n; ++i) ids.push_back(static_cast<double>(i + 1));
    models::Matrix data(static_cast<Eigen::Index>(n),
                        static_cast<Eigen::Index>(columns.size() + 1));
    std::vector<std::int64_t> column_ids{0};
    for (std::size_t i = 0; i < n; ++i) data(static_cast<Eigen::Index>(i), 0) = ids[i];
    for (std::size_t c = 0; c < columns.size(); ++c) {
        column_ids.push_back(registry->add_parameter(columns[c].name, columns[c].type));
        for (std::size_t i = 0; i < n; ++i)
            data(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(c + 1)) =
                columns[c].values[i];
    }
    return std::make_shared<models::DataSet>(name, std::move(data), std::move(column_ids),
                                             registry);
}

// Twelve values close to 10 and one far away (row 13), for the per-column rules.
inline std::vector<double> with_far_value(double far) {
    return {9.8, 10.1, 10.0, 9.9, 10.2, 10.0, 9.7, 10.3, 10.1, 9.9, 10.0, 10.0, far};
}

}  // namespace ombrel::nodes::outlier_detection::testing
