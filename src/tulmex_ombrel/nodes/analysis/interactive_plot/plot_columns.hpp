#pragma once
// The columns a figure shows and their values as plotly.js reads them: labels with units,
// missing values as null, design ids as hover text.
#include <Eigen/Core>
#include <boost/json/array.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::interactive_plot {

struct PlotColumn {
    Eigen::Index index = 0;  // column of the data set's matrix
    std::string name;        // the parameter's name ("column <id>" when the registry lacks it)
    std::string label;       // the name with its unit, "drag [N]"
};

// Every column after the design id, in column order.
std::vector<PlotColumn> parameter_columns(const models::DataSet& dataset);
// The objective columns, in column order.
std::vector<PlotColumn> objective_columns(const models::DataSet& dataset);

// The first column of the parameter named `name`. ValueError
// "Unknown parameter for '<field>': <name>" when the data set has none.
PlotColumn find_column(const models::DataSet& dataset, const std::string& name,
                       std::string_view field);

// The values of a column, in row order; NaN and infinities (which JSON cannot hold) as null.
boost::json::array column_json(const models::DataSet& dataset, Eigen::Index column);
boost::json::array values_json(const std::vector<double>& values);

// "Design <id>" for each row, in row order.
boost::json::array hover_texts(const models::DataSet& dataset);

// The finite minimum and maximum of a column; nothing when it has no finite value.
std::optional<std::pair<double, double>> finite_range(const models::DataSet& dataset,
                                                      Eigen::Index column);

}  // namespace ombrel::nodes::interactive_plot
