/*
 * Checks pareto_front, which reads x and y as parallel columns, both minimised, and returns the
 * row indices of the non-dominated points by rising x.
 */
#include "tulmex_ombrel/nodes/analysis/interactive_plot/pareto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot_fixtures.hpp"

namespace ombrel::nodes::interactive_plot {
namespace {

using testing::INF;
using testing::NaN;

TEST(ParetoFront, KeepsTheNonDominatedPointsInOrderOfX) {
    struct Case {
        std::string what;
        std::vector<double> x, y;
        std::vector<std::size_t> front;
    };
    // In the first case the points are (5,5), (2,3), (3,4), (4,1) and (1,5). Index 1 dominates
    // indices 0 and 2, which leaves 4, 1, 3 by rising x. Equal points do not dominate each other,
    // so both stay, in row order.
    const Case cases[] = {
        {"dominated points drop out", {5, 2, 3, 4, 1}, {5, 3, 4, 1, 5}, {4, 1, 3}},
        {"equal points are both on the front", {1, 2, 1}, {1, 0, 1}, {0, 2, 1}},
        {"same x: the smaller y dominates", {1, 1}, {2, 1}, {1}},
        {"same y: the smaller x dominates", {2, 1}, {1, 1}, {1}},
        {"missing and infinite coordinates take no part", {NaN, 0, 1, -INF}, {0, INF, 1, 0}, {2}},
        {"one point", {3}, {4}, {0}},
        {"no points", {}, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(pareto_front(c.x, c.y), c.front) << c.what;
}

TEST(ParetoFront, RefusesColumnsOfDifferentLength) {
    // Rows pair up by index, so unequal lengths are an error and are not cut to the shorter
    // column.
    EXPECT_THROW(pareto_front(std::vector<double>{1, 2}, std::vector<double>{1}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace ombrel::nodes::interactive_plot
