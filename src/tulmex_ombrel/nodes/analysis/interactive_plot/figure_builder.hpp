#pragma once
// Figures of a data set in the JSON form plotly.js renders: {"data": [traces], "layout": {...}}.
//
//   scatter               x against y, one marker per design, optionally coloured by `color`;
//   parallel_coordinates  one line per design across the design-id axis and every parameter
//                         column, optionally coloured by `color`;
//   histogram             the distribution of x;
//   pareto                x against y, both minimised: the dominated designs in grey and the
//                         non-dominated ones highlighted and joined in order of x.
//
// x and y default to the first two parameter columns after the design id (for pareto, to the
// first two objective columns when there are two), skipping a column the other one names. Axis
// titles carry units ("drag [N]"), missing values are null, and markers carry "Design <id>" as
// hover text. `color` is used by scatter and parallel_coordinates only; every name given must
// exist, used or not.
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/support/enum_names.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::interactive_plot {

enum class PlotType { SCATTER, PARALLEL_COORDINATES, HISTOGRAM, PARETO };
inline constexpr auto plot_type_names = support::enum_names<PlotType>({
    {PlotType::SCATTER, "scatter"},
    {PlotType::PARALLEL_COORDINATES, "parallel_coordinates"},
    {PlotType::HISTOGRAM, "histogram"},
    {PlotType::PARETO, "pareto"},
});

inline std::string_view to_string(PlotType type) {
    return plot_type_names.name(type);
}
// The inverse; ValueError "Unknown plot type: <text>".
PlotType parse_plot_type(std::string_view text);

struct PlotOptions {
    PlotType type = PlotType::SCATTER;
    std::optional<std::string> x{};
    std::optional<std::string> y{};
    std::optional<std::string> color{};
    std::optional<std::string> title{};  // absent: a title made from the columns shown
};

// ValueError "Unknown parameter for '<field>': <name>" for a name the data set lacks, and a
// message naming 'x' or 'y' when the data set has too few columns for a default.
boost::json::object build_figure(const models::DataSet& dataset, const PlotOptions& options);

}  // namespace ombrel::nodes::interactive_plot
