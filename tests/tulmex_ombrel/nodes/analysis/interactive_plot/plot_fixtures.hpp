/*
 * Turns a list of columns and a list of design ids into an in-memory DataSet. make_dataset
 * registers each column as a parameter and fills a matrix with one row per id, the ids in column 0
 * and the parameters after them.
 */
#pragma once
// Small data sets for the plot tests: named columns with units and objective flags.
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::interactive_plot::testing {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double INF = std::numeric_limits<double>::infinity();

// The defaults describe an evaluation column without unit or objective flag, so a test can give
// just a name and values.
struct Column {
    std::string name;
    std::vector<double> values;
    std::optional<std::string> unit{};
    bool objective = false;
    models::ParameterType type = models::ParameterType::EVALUATION;
};

inline std::shared_ptr<models::DataSet> make_dataset(const std::vector<Column>& columns,
                                                     const std::vector<double>& ids,
                                                     const std::string& name = "pool") {
    auto registry = std::make_shared<models::ParameterRegistry>();
    const auto n = static_cast<Eigen::Index>(ids.size());
    models::Matrix data(n, static_cast<Eigen::Index>(columns.size() + 1));
    // Id 0 stands for the design id column. The ids that add_parameter returns follow in order, so
    // column_ids[c + 1] belongs to columns[c].
    std::vector<std::int64_t> column_ids{0};
    for (Eigen::Index i = 0; i < n; ++i) data(i, 0) = ids[static_cast<std::size_t>(i)];
    for (std::size_t c = 0; c < columns.size(); ++c) {
        column_ids.push_back(registry->add_parameter(
            columns[c].name, columns[c].type,
            {.unit = columns[c].unit, .is_objective = columns[c].objective}));
        // The loop runs over the ids, so each column must bring at least one value per id.
        for (Eigen::Index i = 0; i < n; ++i)
            data(i, static_cast<Eigen::Index>(c + 1)) =
                columns[c].values[static_cast<std::size_t>(i)];
    }
    return std::make_shared<models::DataSet>(name, std::move(data), std::move(column_ids),
                                             registry);
}

}  // namespace ombrel::nodes::interactive_plot::testing
