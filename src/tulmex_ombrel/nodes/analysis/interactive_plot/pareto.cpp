// The Pareto front of two minimised objectives.
#include "tulmex_ombrel/nodes/analysis/interactive_plot/pareto.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ombrel::nodes::interactive_plot {

std::vector<std::size_t> pareto_front(std::span<const double> x, std::span<const double> y) {
    if (x.size() != y.size()) throw std::invalid_argument("pareto_front: x and y differ in length");
    std::vector<std::size_t> order;
    order.reserve(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i])) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (x[a] != x[b]) return x[a] < x[b];
        if (y[a] != y[b]) return y[a] < y[b];
        return a < b;
    });

    // Sweeping by x, a point is on the front when its y beats every earlier one; a repeat of
    // the last front point is on it too (equal points do not dominate each other).
    std::vector<std::size_t> front;
    double best_y = std::numeric_limits<double>::infinity();
    for (std::size_t i : order) {
        const bool repeat = !front.empty() && x[i] == x[front.back()] && y[i] == y[front.back()];
        if (y[i] < best_y || repeat) {
            front.push_back(i);
            best_y = y[i];
        }
    }
    return front;
}

}  // namespace ombrel::nodes::interactive_plot
