#pragma once
// The non-dominated points of two objectives, both minimised.
//
// Point a dominates b when a.x <= b.x and a.y <= b.y and a is smaller in at least one of them.
// The front is every point no other point dominates; two equal points are both on it. Points
// with a missing (NaN) or infinite coordinate cannot be compared and are never on it.
#include <cstddef>
#include <span>
#include <vector>

namespace ombrel::nodes::interactive_plot {

// Indices of the front, ordered by x ascending (so y descends along it), ties by index.
// O(n log n). `x` and `y` must have the same length.
std::vector<std::size_t> pareto_front(std::span<const double> x, std::span<const double> y);

}  // namespace ombrel::nodes::interactive_plot
