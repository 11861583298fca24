// The bounds filter over the rows of a data set.
#include "tulmex_ombrel/nodes/data_processing/bounds_filter/bounds_filter.hpp"

#include <cmath>

#include "platform/json/float_text.hpp"

namespace ombrel::nodes::bounds_filter {
namespace {

// A bound tied to a column index, so that the row loop does no name lookups. An empty side is
// open.
struct ColumnCheck {
    Eigen::Index column;
    std::optional<double> lower, upper;
};

// Turns named bounds and, on request, registry bounds into one flat list of checks, all of which a
// row must pass. Checks on the same column therefore intersect: bounds of 0 to 5 and 3 to 8 on one
// parameter keep 3 to 5.
std::vector<ColumnCheck> column_checks(const models::DataSet& dataset,
                                       const BoundsFilterOptions& options) {
    const auto& ids = dataset.column_ids();
    const models::ParameterRegistry& registry = *dataset.registry();
    std::vector<ColumnCheck> checks;
    for (const ParameterBound& b : options.bounds) {
        // Equal sides are allowed and keep exactly that value.
        if (b.lower && b.upper && *b.lower > *b.upper)
            throw ValueError("Bound for parameter '" + b.parameter + "': lower " +
                             json::double_text(*b.lower) + " is above upper " +
                             json::double_text(*b.upper));
        bool found = false;
        // Column 0 is passed over, so no bound can match it. The loop does not stop at the first
        // match, because several columns may carry a parameter of the same name.
        for (std::size_t c = 1; c < ids.size(); ++c) {
            const models::Parameter* p = registry.get_parameter(ids[c]);
            if (p && p->name == b.parameter) {
                checks.push_back({static_cast<Eigen::Index>(c), b.lower, b.upper});
                found = true;
            }
        }
        if (!found) throw ValueError("Unknown parameter: " + b.parameter);
    }
    // These come on top of the named bounds and do not replace them. A variable with only one
    // registry bound gets no check from here.
    if (options.use_registry_bounds)
        for (Eigen::Index c : dataset.get_variable_columns()) {
            const models::Parameter* p = registry.get_parameter(ids[static_cast<std::size_t>(c)]);
            if (p->lower_bound && p->upper_bound)
                checks.push_back({c, p->lower_bound, p->upper_bound});
        }
    return checks;
}

}  // namespace

// With no checks at all, every design is kept.
std::vector<bool> bounds_mask(const models::DataSet& dataset, const BoundsFilterOptions& options) {
    const std::vector<ColumnCheck> checks = column_checks(dataset, options);
    const models::Matrix& data = dataset.data();
    std::vector<bool> keep(static_cast<std::size_t>(data.rows()), true);
    for (Eigen::Index r = 0; r < data.rows(); ++r) {
        for (const ColumnCheck& check : checks) {
            const double v = data(r, check.column);
            // NaN is tested first because every ordered comparison with it is false, which would
            // ignore keep_missing. For bounds 0 to 10, the value 10 passes, 10.5 fails, and NaN
            // follows keep_missing.
            const bool pass = std::isnan(v) ? options.keep_missing
                                            : (!check.lower || v >= *check.lower) &&
                                                  (!check.upper || v <= *check.upper);
            if (!pass) {
                keep[static_cast<std::size_t>(r)] = false;
                break;
            }
        }
    }
    return keep;
}

// Computes the mask once and uses it twice, so each design lands in exactly one half. The kept
// half must be taken before the flip: a mask of 1, 0, 1 then becomes 0, 1, 0 for the rejected
// half.
BoundsSplit split_by_bounds(const models::DataSet& dataset, const BoundsFilterOptions& options) {
    std::vector<bool> keep = bounds_mask(dataset, options);
    BoundsSplit split;
    split.kept = std::make_shared<models::DataSet>(dataset.filter_designs(keep));
    keep.flip();
    split.rejected = std::make_shared<models::DataSet>(dataset.filter_designs(keep));
    return split;
}

}  // namespace ombrel::nodes::bounds_filter
