#pragma once
// Keeping the designs whose values lie within bounds. A bounded value v passes when
// lower <= v <= upper, an absent side being open; a missing value (NaN) passes only when
// missing values are kept.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::bounds_filter {

// One bound, by parameter name. It applies to every column whose parameter has that name.
struct ParameterBound {
    std::string parameter{};
    std::optional<double> lower{};
    std::optional<double> upper{};
};

struct BoundsFilterOptions {
    std::vector<ParameterBound> bounds{};
    // Also require every design variable to lie within its registry bounds, where the registry
    // has both of them.
    bool use_registry_bounds = false;
    bool keep_missing = false;
};

// One entry per design, true for the designs to keep. Throws ValueError
// "Unknown parameter: {name}" for a bound whose parameter no column of the data set has, and
// "Bound for parameter '{name}': lower {lower} is above upper {upper}" for a bound no value can
// meet.
std::vector<bool> bounds_mask(const models::DataSet& dataset, const BoundsFilterOptions& options);

// The designs kept and the others, both sharing the input's registry and columns.
struct BoundsSplit {
    std::shared_ptr<models::DataSet> kept;
    std::shared_ptr<models::DataSet> rejected;
};
BoundsSplit split_by_bounds(const models::DataSet& dataset, const BoundsFilterOptions& options);

}  // namespace ombrel::nodes::bounds_filter
