/*
 * Checks the JSON figures that build_figure makes from a data set and plot options, for scatter,
 * Pareto, histogram and parallel-coordinates plots. The tests build a small data set, call
 * build_figure and compare parts of the returned object, the traces under "data" and the titles
 * under "layout", or else match the text of the ValueError it throws. Expected arrays are parsed
 * from JSON text, where a missing value stands as null in the place of its row. The tests share no
 * state, since wing() builds a fresh data set on each call.
 */
#include "tulmex_ombrel/nodes/analysis/interactive_plot/figure_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "platform/json/text.hpp"
#include "platform/support/error.hpp"
#include "plot_fixtures.hpp"

namespace ombrel::nodes::interactive_plot {
namespace {

namespace bj = boost::json;
using testing::Column;
using ::testing::HasSubstr;
using testing::INF;
using testing::make_dataset;
using testing::NaN;
using ::testing::ThrowsMessage;

constexpr auto VAR = models::ParameterType::DESIGN_VARIABLE;

// Two design variables and two objectives over four designs; design 12 misses its drag.
std::shared_ptr<models::DataSet> wing() {
    // The columns make the defaults differ by plot type: a scatter starts from span and chord, the
    // first two, but a Pareto plot from drag and mass, the two flagged as objectives. chord has no
    // unit, so its label must come out without brackets. The ids start at 10 and step by two, so a
    // hover label built from the row number would not match.
    return make_dataset({{"span", {1.0, 2.0, 3.0, 4.0}, "m", false, VAR},
                         {"chord", {0.5, 0.4, 0.3, 0.2}, std::nullopt, false, VAR},
                         {"drag", {3.0, NaN, 1.0, 2.0}, "N", true},
                         {"mass", {1.0, 2.0, 2.0, 1.5}, "kg", true}},
                        {10, 12, 14, 16}, "wing");
}

// An empty x, y or color leaves the choice to build_figure, while a name that is given must exist
// in the data set or the build throws.
PlotOptions options(PlotType type, std::optional<std::string> x = {},
                    std::optional<std::string> y = {}, std::optional<std::string> color = {}) {
    return PlotOptions{.type = type, .x = x, .y = y, .color = color};
}

// at() throws on a missing key, so a figure without this title fails the test. The result refers
// into the figure, which must therefore outlive it; a temporary figure will do only within a
// single expression.
const bj::value& title_of(const bj::object& figure, const char* axis) {
    return figure.at("layout").at(axis).at("title").at("text");
}

TEST(ScatterFigure, DefaultsToTheFirstTwoColumnsWithUnitsAndHoverIds) {
    const bj::object f = build_figure(*wing(), options(PlotType::SCATTER));
    const bj::object& trace = f.at("data").at(0).as_object();
    EXPECT_EQ(trace.at("type"), "scatter");
    EXPECT_EQ(trace.at("mode"), "markers");
    EXPECT_EQ(trace.at("x"), bj::parse("[1.0, 2.0, 3.0, 4.0]"));
    EXPECT_EQ(trace.at("y"), bj::parse("[0.5, 0.4, 0.3, 0.2]"));
    EXPECT_EQ(trace.at("text"),
              bj::parse(R"(["Design 10", "Design 12", "Design 14", "Design 16"])"));
    EXPECT_EQ(title_of(f, "xaxis"), "span [m]");
    EXPECT_EQ(title_of(f, "yaxis"), "chord");
    // Without a title option the scatter joins its two axis labels as "y vs x", units included.
    EXPECT_EQ(f.at("layout").at("title").at("text"), "chord vs span [m]");
}

TEST(ScatterFigure, MissingAndInfiniteValuesAreNull) {
    auto ds = make_dataset({{"a", {1.0, NaN, INF}}, {"b", {-INF, 2.0, 3.0}}}, {1, 2, 3});
    const bj::object f = build_figure(*ds, options(PlotType::SCATTER));
    // Both arrays keep three entries, so the same index still means the same design in x and y.
    // Dropping the bad cells would pair x of design 1 with y of design 2.
    EXPECT_EQ(f.at("data").at(0).at("x"), bj::parse("[1.0, null, null]"));
    EXPECT_EQ(f.at("data").at(0).at("y"), bj::parse("[null, 2.0, 3.0]"));
    // The figure is valid JSON text as HTTP answers write it.
    EXPECT_NO_THROW(json::write(f, json::Style::compact));
}

TEST(ScatterFigure, NamedAxesColourAndTitle) {
    PlotOptions o = options(PlotType::SCATTER, "mass", std::nullopt, "drag");
    o.title = "Mass study";
    const bj::object f = build_figure(*wing(), o);
    const bj::object& trace = f.at("data").at(0).as_object();
    // y defaults to the first column that x does not show.
    EXPECT_EQ(title_of(f, "xaxis"), "mass [kg]");
    EXPECT_EQ(title_of(f, "yaxis"), "span [m]");
    // Design 12 has a mass and a span but no drag, so just its colour is null.
    EXPECT_EQ(trace.at("marker").at("color"), bj::parse("[3.0, null, 1.0, 2.0]"));
    EXPECT_EQ(trace.at("marker").at("colorbar").at("title").at("text"), "drag [N]");
    EXPECT_EQ(f.at("layout").at("title").at("text"), "Mass study");

    // The reverse case: y takes span, the first column, so x moves on to chord. A default steps
    // aside for the column that the other axis names.
    const bj::object g = build_figure(*wing(), options(PlotType::SCATTER, std::nullopt, "span"));
    EXPECT_EQ(title_of(g, "xaxis"), "chord");
}

TEST(Figure, RefusesUnknownParametersAndTooFewColumns) {
    // ThrowsMessage calls the lambda itself and matches what(). A plain string must equal the
    // whole message; HasSubstr asks for a part of it.
    EXPECT_THAT([] { build_figure(*wing(), options(PlotType::SCATTER, "lift")); },
                ThrowsMessage<ValueError>("Unknown parameter for 'x': lift"));
    // Checked also where the plot type does not use the name.
    EXPECT_THAT([] { build_figure(*wing(), options(PlotType::HISTOGRAM, {}, {}, "colour")); },
                ThrowsMessage<ValueError>("Unknown parameter for 'color': colour"));
    EXPECT_THAT([] { build_figure(*wing(), options(PlotType::PARALLEL_COORDINATES, {}, "z")); },
                ThrowsMessage<ValueError>("Unknown parameter for 'y': z"));
    // The single column goes to x by default, which leaves nothing for y.
    auto one = make_dataset({{"a", {1.0}}}, {1});
    EXPECT_THAT([&] { build_figure(*one, options(PlotType::SCATTER)); },
                ThrowsMessage<ValueError>(HasSubstr("needs a column for 'y'")));
    // This set still has one row and its id column, yet the ids count neither as a default for x
    // nor as a parameter column for the parallel axes.
    auto none = make_dataset({}, {1});
    EXPECT_THAT([&] { build_figure(*none, options(PlotType::HISTOGRAM)); },
                ThrowsMessage<ValueError>(HasSubstr("'x'")));
    EXPECT_THAT([&] { build_figure(*none, options(PlotType::PARALLEL_COORDINATES)); },
                ThrowsMessage<ValueError>(HasSubstr("at least one parameter column")));
}

TEST(ParetoFigure, HighlightsTheFrontOfTheFirstTwoObjectives) {
    const bj::object f = build_figure(*wing(), options(PlotType::PARETO));
    const bj::array& traces = f.at("data").as_array();
    // Trace 0 holds the points off the front and trace 1 the front itself; the indexing here and
    // in the next test relies on that order.
    ASSERT_EQ(traces.size(), 2u);
    const bj::object& others = traces[0].as_object();
    const bj::object& front = traces[1].as_object();
    // drag/mass: (3, 1) design 10, (-, 2) 12, (1, 2) 14, (2, 1.5) 16: all of 10, 14, 16 are
    // non-dominated; design 12 misses drag and stays with the others, as null.
    EXPECT_EQ(front.at("name"), "Pareto front");
    EXPECT_EQ(front.at("mode"), "lines+markers");
    // The front runs by rising drag and not by row: rows 2, 3 and 0 give 1.0, 2.0, 3.0, so the
    // line joins neighbouring points. The masses and labels must be reordered in the same way.
    EXPECT_EQ(front.at("x"), bj::parse("[1.0, 2.0, 3.0]"));
    EXPECT_EQ(front.at("y"), bj::parse("[2.0, 1.5, 1.0]"));
    EXPECT_EQ(front.at("text"), bj::parse(R"(["Design 14", "Design 16", "Design 10"])"));
    EXPECT_EQ(others.at("x"), bj::parse("[null]"));
    EXPECT_EQ(others.at("text"), bj::parse(R"(["Design 12"])"));
    EXPECT_EQ(title_of(f, "xaxis"), "drag [N] (minimised)");
    EXPECT_EQ(title_of(f, "yaxis"), "mass [kg] (minimised)");
}

TEST(ParetoFigure, DominatedDesignsAreNotOnTheFront) {
    // Design 4 at (2, 3) is dominated by design 2 at (2, 2), with equal f1 and worse f2, and also
    // by design 1 at (1, 3). The other three trade one objective for the other: (1, 3), (2, 2),
    // (3, 1).
    auto ds = make_dataset({{"f1", {1, 2, 3, 2}, {}, true}, {"f2", {3, 2, 1, 3}, {}, true}},
                           {1, 2, 3, 4});
    const bj::object f = build_figure(*ds, options(PlotType::PARETO));
    EXPECT_EQ(f.at("data").at(1).at("text"), bj::parse(R"(["Design 1", "Design 2", "Design 3"])"));
    EXPECT_EQ(f.at("data").at(0).at("text"), bj::parse(R"(["Design 4"])"));
}

TEST(ParetoFigure, WithoutTwoObjectivesUsesTheFirstTwoColumns) {
    // c is the lone objective and cannot fill two axes, so its flag has no effect and the axes
    // fall back to a and b, even though a is a design variable.
    auto ds = make_dataset({{"a", {1, 2}, {}, false, VAR}, {"b", {2, 1}}, {"c", {0, 0}, {}, true}},
                           {1, 2});
    const bj::object f = build_figure(*ds, options(PlotType::PARETO));
    EXPECT_EQ(title_of(f, "xaxis"), "a (minimised)");
    EXPECT_EQ(title_of(f, "yaxis"), "b (minimised)");
}

TEST(HistogramFigure, CountsTheValuesOfX) {
    const bj::object f = build_figure(*wing(), options(PlotType::HISTOGRAM, "drag"));
    const bj::object& trace = f.at("data").at(0).as_object();
    EXPECT_EQ(trace.at("type"), "histogram");
    // The trace carries the values of the column, null included, and not finished counts; the
    // binning is left to whatever draws the figure.
    EXPECT_EQ(trace.at("x"), bj::parse("[3.0, null, 1.0, 2.0]"));
    EXPECT_EQ(title_of(f, "xaxis"), "drag [N]");
    EXPECT_EQ(title_of(f, "yaxis"), "Count");
    EXPECT_EQ(title_of(build_figure(*wing(), options(PlotType::HISTOGRAM)), "xaxis"), "span [m]");
}

TEST(ParallelCoordinatesFigure, OneAxisPerColumnAfterTheDesignIds) {
    const bj::object f =
        build_figure(*wing(), options(PlotType::PARALLEL_COORDINATES, {}, {}, "mass"));
    const bj::object& trace = f.at("data").at(0).as_object();
    EXPECT_EQ(trace.at("type"), "parcoords");
    const bj::array& dims = trace.at("dimensions").as_array();
    // The design ids come before the four parameter columns, so dims[3] is the third parameter,
    // drag. mass colours the lines and still keeps its own axis.
    ASSERT_EQ(dims.size(), 5u);
    EXPECT_EQ(dims[0].at("label"), "Design ID");
    EXPECT_EQ(dims[0].at("values"), bj::parse("[10.0, 12.0, 14.0, 16.0]"));
    EXPECT_EQ(dims[3].at("label"), "drag [N]");
    EXPECT_EQ(dims[3].at("values"), bj::parse("[3.0, null, 1.0, 2.0]"));
    // The range covers the values that are present: 3, 1 and 2 give 1 to 3, and the missing drag
    // of design 12 takes no part.
    EXPECT_EQ(dims[3].at("range"), bj::parse("[1.0, 3.0]"));
    EXPECT_EQ(trace.at("line").at("color"), bj::parse("[1.0, 2.0, 2.0, 1.5]"));
    // Here the default title is the name of the data set, not a pair of axis labels as in the
    // scatter.
    EXPECT_EQ(f.at("layout").at("title").at("text"), "wing");
}

}  // namespace
}  // namespace ombrel::nodes::interactive_plot
