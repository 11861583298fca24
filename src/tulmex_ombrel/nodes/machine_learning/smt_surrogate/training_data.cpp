// Taking a surrogate's inputs and targets from a data set.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/training_data.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <algorithm>
#include <cmath>

#include "platform/support/error.hpp"

namespace ombrel::nodes::smt_surrogate {

namespace {

// Selects columns by role, or by name for requested targets, then copies out the rows that are
// complete in those columns. Column indices carry the selection throughout; names are looked up
// through the registry only to match requests, to word errors and to label the result. Columns are
// settled before rows, because whether a design counts as complete depends on which targets were
// chosen.
const std::string& column_name(const models::DataSet& ds, Eigen::Index column) {
    return ds.registry()->get_parameter(ds.column_ids()[static_cast<std::size_t>(column)])->name;
}

std::vector<std::string> names_of(const models::DataSet& ds, const models::ColumnIndices& cols) {
    std::vector<std::string> names;
    for (Eigen::Index c : cols) names.push_back(column_name(ds, c));
    return names;
}

models::ColumnIndices target_columns(const models::DataSet& ds,
                                     const std::vector<std::string>& wanted) {
    const models::ColumnIndices evaluations = ds.get_evaluation_columns();
    if (wanted.empty()) {
        models::ColumnIndices objectives = ds.get_objective_columns();
        // Objectives win whenever there is at least one; the full evaluation list is only the
        // fallback, so the check below fails only when both are empty.
        models::ColumnIndices chosen = objectives.empty() ? evaluations : std::move(objectives);
        if (chosen.empty())
            throw ValueError(fmt::format(
                "Data set '{}' has no evaluation columns to use as targets", ds.name()));
        // Targets are known by name from here on (metrics, predictions), so names must differ.
        const std::vector<std::string> names = names_of(ds, chosen);
        // Each name is searched for among those before it, and a hit short of position i is a
        // duplicate. For names f, g, f the search at i = 2 stops at index 0 and throws.
        for (std::size_t i = 1; i < names.size(); ++i)
            if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i),
                          names[i]) != names.begin() + static_cast<std::ptrdiff_t>(i))
                throw ValueError(fmt::format(
                    "Two target columns are named '{}'; name the targets to train in 'targets'",
                    names[i]));
        return chosen;
    }
    models::ColumnIndices chosen;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const std::string& name = wanted[i];
        // Same prefix search as above, here on the requested names. At i = 0 the range is empty,
        // so the first name always passes.
        if (std::find(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(i), name) !=
            wanted.begin() + static_cast<std::ptrdiff_t>(i))
            throw ValueError(fmt::format("Target '{}' is listed more than once", name));
        // Looks among evaluation columns only and takes the first match, so a later evaluation
        // column of the same name cannot be reached by naming it.
        const auto it = std::find_if(evaluations.begin(), evaluations.end(),
                                     [&](Eigen::Index c) { return column_name(ds, c) == name; });
        if (it != evaluations.end()) {
            chosen.push_back(*it);
            continue;
        }
        // Reached only when no evaluation has the name. The look-up changes nothing but the error:
        // a design variable gets its own message instead of being called unknown.
        const models::ColumnIndices variables = ds.get_variable_columns();
        if (std::any_of(variables.begin(), variables.end(),
                        [&](Eigen::Index c) { return column_name(ds, c) == name; }))
            throw ValueError(
                fmt::format("Target '{}' is a design variable, not an evaluation", name));
        throw ValueError(fmt::format("Unknown target: {} (evaluations: {})", name,
                                     fmt::join(names_of(ds, evaluations), ", ")));
    }
    // The order follows the request, not the data set, and it fixes the order of the Y columns and
    // of everything indexed by target later.
    return chosen;
}

}  // namespace

TrainingData extract_training_data(const models::DataSet& dataset,
                                   const std::vector<std::string>& targets) {
    const models::ColumnIndices x_cols = dataset.get_variable_columns();
    if (x_cols.empty())
        throw ValueError(fmt::format("Data set '{}' has no design variables to use as model inputs",
                                     dataset.name()));
    const models::ColumnIndices y_cols = target_columns(dataset, targets);

    const models::Matrix& data = dataset.data();
    std::vector<Eigen::Index> rows;
    for (Eigen::Index r = 0; r < data.rows(); ++r) {
        const auto finite = [&](Eigen::Index c) { return std::isfinite(data(r, c)); };
        // Only the chosen columns are tested, so a design with NaN in an unused evaluation is
        // kept. Asking for fewer targets can therefore yield more training rows.
        if (std::all_of(x_cols.begin(), x_cols.end(), finite) &&
            std::all_of(y_cols.begin(), y_cols.end(), finite))
            rows.push_back(r);
    }
    if (rows.empty())
        throw ValueError(fmt::format(
            "No complete designs to train on: each of the {} designs of '{}' misses a value of a "
            "variable or target",
            data.rows(), dataset.name()));

    TrainingData out;
    out.variables = names_of(dataset, x_cols);
    out.targets = names_of(dataset, y_cols);
    // Counts the designs before filtering, so it can exceed x.rows(); the difference is the number
    // left out.
    out.n_designs = data.rows();
    // X and Y are indexed with the same row list, which keeps row i of both on the same design.
    out.x = data(rows, x_cols);
    out.y = data(rows, y_cols);
    return out;
}

}  // namespace ombrel::nodes::smt_surrogate
