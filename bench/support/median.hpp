#pragma once
// The figure every benchmark reports: the median of its rounds (the upper one of an even count).
#include <algorithm>
#include <vector>

namespace ombrel::bench {

inline double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace ombrel::bench
