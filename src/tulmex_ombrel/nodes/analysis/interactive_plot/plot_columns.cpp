// Choosing a figure's columns and reading their values and labels.
#include "tulmex_ombrel/nodes/analysis/interactive_plot/plot_columns.hpp"

#include <algorithm>
#include <cmath>

#include "platform/json/float_text.hpp"
#include "platform/support/error.hpp"

namespace ombrel::nodes::interactive_plot {
namespace {

// Turns matrix columns and registry records into what the figure builders need: column
// descriptions, JSON value arrays, hover texts and finite ranges. Column 0 holds the design ids,
// so the parameter listing and the name search start at 1 and hover texts read 0. The functions
// returning a PlotColumn build it here, which keeps names and labels alike however a column was
// chosen. The row functions emit one entry per row, so arrays from one data set line up by
// position.
PlotColumn describe(const models::DataSet& dataset, Eigen::Index column) {
    const std::int64_t id = dataset.column_ids()[static_cast<std::size_t>(column)];
    PlotColumn out;
    out.index = column;
    if (const models::Parameter* p = dataset.registry()->get_parameter(id)) {
        out.name = p->name;
        out.label = p->unit && !p->unit->empty() ? p->name + " [" + *p->unit + "]" : p->name;
    } else {
        out.name = out.label = "column " + std::to_string(id);
    }
    return out;
}

boost::json::value number_or_null(double v) {
    return std::isfinite(v) ? boost::json::value(v) : boost::json::value(nullptr);
}

std::string id_text(double id) {
    if (!std::isfinite(id)) return "Design (no id)";
    // The bound lies just below 2^53, about 9.007e15, up to which a double holds every whole
    // number exactly, and far inside the int64 range. So 12.0 gives "Design 12", while 2.5 goes on
    // to double_text.
    if (id == std::trunc(id) && std::abs(id) < 9.0e15)
        return "Design " + std::to_string(static_cast<std::int64_t>(id));
    return "Design " + json::double_text(id);
}

}  // namespace

std::vector<PlotColumn> parameter_columns(const models::DataSet& dataset) {
    std::vector<PlotColumn> out;
    for (Eigen::Index c = 1; c < dataset.n_columns(); ++c) out.push_back(describe(dataset, c));
    return out;
}

std::vector<PlotColumn> objective_columns(const models::DataSet& dataset) {
    std::vector<PlotColumn> out;
    for (Eigen::Index c : dataset.get_objective_columns()) out.push_back(describe(dataset, c));
    return out;
}

// The match is exact and on the bare name, so the label "drag [N]" does not find "drag". The
// registry accepts duplicate names, and the lowest matching column wins here, whatever the order
// of the records. A column without a record is skipped, so its "column <id>" name cannot be used
// for lookup.
PlotColumn find_column(const models::DataSet& dataset, const std::string& name,
                       std::string_view field) {
    const auto& ids = dataset.column_ids();
    for (std::size_t c = 1; c < ids.size(); ++c) {
        const models::Parameter* p = dataset.registry()->get_parameter(ids[c]);
        if (p && p->name == name) return describe(dataset, static_cast<Eigen::Index>(c));
    }
    throw ValueError("Unknown parameter for '" + std::string(field) + "': " + name);
}

boost::json::array column_json(const models::DataSet& dataset, Eigen::Index column) {
    const models::Matrix& data = dataset.data();
    boost::json::array out;
    out.reserve(static_cast<std::size_t>(data.rows()));
    for (Eigen::Index i = 0; i < data.rows(); ++i) out.push_back(number_or_null(data(i, column)));
    return out;
}

boost::json::array values_json(const std::vector<double>& values) {
    boost::json::array out;
    out.reserve(values.size());
    for (double v : values) out.push_back(number_or_null(v));
    return out;
}

boost::json::array hover_texts(const models::DataSet& dataset) {
    const models::Matrix& data = dataset.data();
    boost::json::array out;
    out.reserve(static_cast<std::size_t>(data.rows()));
    for (Eigen::Index i = 0; i < data.rows(); ++i) out.emplace_back(id_text(data(i, 0)));
    return out;
}

std::optional<std::pair<double, double>> finite_range(const models::DataSet& dataset,
                                                      Eigen::Index column) {
    std::optional<std::pair<double, double>> range;
    const models::Matrix& data = dataset.data();
    for (Eigen::Index i = 0; i < data.rows(); ++i) {
        const double v = data(i, column);
        // For the values NaN, 3, 1 and infinity, the first is skipped, 3 starts the range as (3,
        // 3), 1 widens it to (1, 3), and infinity is skipped.
        if (!std::isfinite(v)) continue;
        if (!range)
            range.emplace(v, v);
        else
            range = {std::min(range->first, v), std::max(range->second, v)};
    }
    return range;
}

}  // namespace ombrel::nodes::interactive_plot
