// The four figure kinds built from a data set.
#include "tulmex_ombrel/nodes/analysis/interactive_plot/figure_builder.hpp"

#include <boost/json/array.hpp>
#include <utility>
#include <vector>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/analysis/interactive_plot/pareto.hpp"
#include "tulmex_ombrel/nodes/analysis/interactive_plot/plot_columns.hpp"

namespace ombrel::nodes::interactive_plot {
namespace {

namespace bj = boost::json;

// build_figure checks the column names given in the options, then passes the data set to the
// builder for the chosen plot type. That builder settles its columns, turns them into JSON arrays
// with one entry per row, and wraps traces and layout together in figure(). Scatter and pareto
// share choose_axes for their two axes, while histogram and parallel_coordinates pick columns from
// parameter_columns themselves. Nothing is kept between calls, and bad names or too few columns
// surface as ValueError.
constexpr const char* MARKER_COLOUR = "#1f77b4";
constexpr const char* DOMINATED_COLOUR = "#9e9e9e";
constexpr const char* FRONT_COLOUR = "#d62728";

// Returns a complete {"title": {"text": ...}} object. Assigning it to layout["xaxis"] therefore
// replaces whatever that key held, so other axis settings have to be added afterwards.
bj::object text_title(const std::string& text) {
    return {{"title", {{"text", text}}}};
}

// value_or looks only at whether a title is present, so an empty string that reaches this point is
// kept and does not bring back the default.
bj::object make_layout(const PlotOptions& options, const std::string& default_title) {
    bj::object layout;
    layout["title"] = {{"text", options.title.value_or(default_title)}};
    return layout;
}

bj::object figure(bj::array traces, bj::object layout) {
    return {{"data", std::move(traces)}, {"layout", std::move(layout)}};
}

// A colour scale over a column's values, with the column's label on its bar.
bj::object colour_scale(const models::DataSet& dataset, const PlotColumn& column) {
    return {{"color", column_json(dataset, column.index)},
            {"colorscale", "Viridis"},
            {"showscale", true},
            {"colorbar", text_title(column.label)}};
}

// Unlike column_json this keeps NaN and infinities as they are, so position i in the result is
// still row i. pareto_front does its own filtering and returns indices that depend on that match.
std::vector<double> column_values(const models::DataSet& dataset, Eigen::Index column) {
    const models::Matrix& data = dataset.data();
    std::vector<double> out(static_cast<std::size_t>(data.rows()));
    for (Eigen::Index i = 0; i < data.rows(); ++i)
        out[static_cast<std::size_t>(i)] = data(i, column);
    return out;
}

struct Axes {
    PlotColumn x;
    PlotColumn y;
};

// Explicit names first; each default is the first candidate the other axis does not show.
Axes choose_axes(const models::DataSet& dataset, const PlotOptions& options,
                 const std::vector<PlotColumn>& candidates) {
    std::optional<PlotColumn> x, y;
    if (options.x) x = find_column(dataset, *options.x, "x");
    if (options.y) y = find_column(dataset, *options.y, "y");
    // With neither axis named and candidates in columns 1 and 2, x takes 1 and y takes 2. If only
    // y is named, as column 1, x skips it and takes 2. Naming the same column for both axes is
    // accepted, because the skip applies to defaults alone.
    auto first_other = [&](const std::optional<PlotColumn>& other, const char* field) {
        for (const PlotColumn& c : candidates)
            if (!other || c.index != other->index) return c;
        // The count leaves out the design-id column, so a data set with two matrix columns reports
        // one parameter column.
        throw ValueError("A " + std::string(to_string(options.type)) +
                         " plot needs a column for '" + field + "': data set '" + dataset.name() +
                         "' has " + std::to_string(dataset.n_columns() - 1) +
                         " parameter column(s)");
    };
    // x is settled before y, so the default for y is compared with the final x. When both are
    // absent, the first call gets an empty `other` and returns the first candidate.
    if (!x) x = first_other(y, "x");
    if (!y) y = first_other(x, "y");
    return {*x, *y};
}

bj::object scatter(const models::DataSet& dataset, const PlotOptions& options) {
    const Axes axes = choose_axes(dataset, options, parameter_columns(dataset));
    bj::object marker{{"size", 8}, {"color", MARKER_COLOUR}};
    if (options.color) {
        // The assignment replaces the whole marker object, including its size, which is why size
        // is set again on the next line.
        marker = colour_scale(dataset, find_column(dataset, *options.color, "color"));
        marker["size"] = 8;
    }
    bj::object trace{{"type", "scatter"},
                     {"mode", "markers"},
                     {"name", dataset.name()},
                     {"x", column_json(dataset, axes.x.index)},
                     {"y", column_json(dataset, axes.y.index)},
                     {"text", hover_texts(dataset)},
                     {"hoverinfo", "x+y+text"},
                     {"marker", std::move(marker)}};
    bj::object layout = make_layout(options, axes.y.label + " vs " + axes.x.label);
    layout["xaxis"] = text_title(axes.x.label);
    layout["yaxis"] = text_title(axes.y.label);
    layout["hovermode"] = "closest";
    return figure({std::move(trace)}, std::move(layout));
}

bj::object pareto(const models::DataSet& dataset, const PlotOptions& options) {
    // A single objective is not enough for a default pair. With one objective in column 3, the
    // defaults come from all parameter columns, giving columns 1 and 2. Axes named in the options
    // need not be objectives.
    const std::vector<PlotColumn> objectives = objective_columns(dataset);
    const Axes axes = choose_axes(dataset, options,
                                  objectives.size() >= 2 ? objectives : parameter_columns(dataset));
    const std::vector<double> xs = column_values(dataset, axes.x.index);
    const std::vector<double> ys = column_values(dataset, axes.y.index);
    // For xs = {1, 2, 3} and ys = {5, 6, 2} the front is rows 0 and 2. Row 1 is beaten by row 0 in
    // both coordinates and goes to the other trace.
    const std::vector<std::size_t> front = pareto_front(xs, ys);
    const bj::array texts = hover_texts(dataset);

    std::vector<bool> on_front(xs.size(), false);
    for (std::size_t i : front) on_front[i] = true;
    // Points come out in the order of `rows`, and each hover text is picked by the same row index,
    // so a text stays with its point however the rows are ordered.
    auto trace_of = [&](const std::vector<std::size_t>& rows) {
        std::vector<double> tx, ty;
        bj::array text;
        for (std::size_t i : rows) {
            tx.push_back(xs[i]);
            ty.push_back(ys[i]);
            text.push_back(texts[i]);
        }
        return bj::object{{"x", values_json(tx)},
                          {"y", values_json(ty)},
                          {"text", std::move(text)},
                          {"hoverinfo", "x+y+text"}};
    };
    // This is everything outside the front, in row order. Rows with a missing coordinate are among
    // them, since pareto_front leaves them out, and values_json writes that coordinate as null.
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < xs.size(); ++i)
        if (!on_front[i]) others.push_back(i);

    bj::object dominated = trace_of(others);
    dominated["type"] = "scatter";
    dominated["mode"] = "markers";
    dominated["name"] = "Dominated designs";
    dominated["marker"] = {{"size", 7}, {"color", DOMINATED_COLOUR}};
    bj::object best = trace_of(front);
    best["type"] = "scatter";
    // The line joins points in array order, so it relies on pareto_front returning its indices
    // sorted by x.
    best["mode"] = "lines+markers";
    best["name"] = "Pareto front";
    best["marker"] = {{"size", 10}, {"color", FRONT_COLOUR}};
    best["line"] = {{"color", FRONT_COLOUR}, {"width", 2}};

    bj::object layout =
        make_layout(options, "Pareto front: " + axes.y.label + " vs " + axes.x.label);
    layout["xaxis"] = text_title(axes.x.label + " (minimised)");
    layout["yaxis"] = text_title(axes.y.label + " (minimised)");
    layout["hovermode"] = "closest";
    layout["showlegend"] = true;
    // plotly.js draws later traces over earlier ones, so the front comes second to stay visible on
    // top of the grey markers.
    return figure({std::move(dominated), std::move(best)}, std::move(layout));
}

bj::object parallel_coordinates(const models::DataSet& dataset, const PlotOptions& options) {
    const std::vector<PlotColumn> columns = parameter_columns(dataset);
    if (columns.empty())
        throw ValueError(
            "A parallel_coordinates plot needs at least one parameter column: data "
            "set '" +
            dataset.name() + "' has none");
    // The lines of a parallel-coordinates plot carry no hover text, so the design ids get an
    // axis of their own.
    bj::array dimensions;
    dimensions.push_back({{"label", "Design ID"}, {"values", column_json(dataset, 0)}});
    for (const PlotColumn& c : columns) {
        bj::object dimension{{"label", c.label}, {"values", column_json(dataset, c.index)}};
        // An explicit range keeps the axis sound when missing values are present.
        if (auto range = finite_range(dataset, c.index); range && range->first < range->second)
            dimension["range"] = {range->first, range->second};
        dimensions.push_back(std::move(dimension));
    }
    bj::object line{{"color", MARKER_COLOUR}};
    if (options.color) line = colour_scale(dataset, find_column(dataset, *options.color, "color"));
    bj::object trace{{"type", "parcoords"},
                     {"name", dataset.name()},
                     {"dimensions", std::move(dimensions)},
                     {"line", std::move(line)}};
    return figure({std::move(trace)}, make_layout(options, dataset.name()));
}

// One column is enough here, so choose_axes, which insists on two, is not used.
bj::object histogram(const models::DataSet& dataset, const PlotOptions& options) {
    std::optional<PlotColumn> x;
    if (options.x) {
        x = find_column(dataset, *options.x, "x");
    } else {
        const std::vector<PlotColumn> columns = parameter_columns(dataset);
        if (columns.empty())
            throw ValueError("A histogram plot needs a column for 'x': data set '" +
                             dataset.name() + "' has 0 parameter column(s)");
        x = columns.front();
    }
    bj::object trace{{"type", "histogram"},
                     {"name", x->label},
                     {"x", column_json(dataset, x->index)},
                     {"marker", {{"color", MARKER_COLOUR}}}};
    bj::object layout = make_layout(options, "Distribution of " + x->label);
    layout["xaxis"] = text_title(x->label);
    layout["yaxis"] = text_title("Count");
    layout["bargap"] = 0.05;
    return figure({std::move(trace)}, std::move(layout));
}

}  // namespace

PlotType parse_plot_type(std::string_view text) {
    if (auto type = plot_type_names.parse(text)) return *type;
    throw ValueError("Unknown plot type: " + std::string(text));
}

// The first pass discards the columns it finds, and the builders look up the ones they use again.
// Names are checked in the order x, y, color, so with several bad names the error is about the
// first of these.
boost::json::object build_figure(const models::DataSet& dataset, const PlotOptions& options) {
    // Every name given must exist, even where the plot type does not use it: a typo is then
    // reported instead of silently changing nothing.
    for (const auto& [name, field] : {std::pair{&options.x, "x"}, std::pair{&options.y, "y"},
                                      std::pair{&options.color, "color"}})
        if (*name) find_column(dataset, **name, field);
    switch (options.type) {
        case PlotType::SCATTER:
            return scatter(dataset, options);
        case PlotType::PARALLEL_COORDINATES:
            return parallel_coordinates(dataset, options);
        case PlotType::HISTOGRAM:
            return histogram(dataset, options);
        case PlotType::PARETO:
            return pareto(dataset, options);
    }
    // Each enumerator returns inside the switch, so this is reached only when `type` holds a value
    // outside the enumeration.
    return scatter(dataset, options);
}

}  // namespace ombrel::nodes::interactive_plot
