// Conversion of design pools to data sets and back.
#include "tulmex_ombrel/integrations/tulmex_bridge.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/support/clock.hpp"
#include "platform/support/error.hpp"

namespace ombrel::integrations {
namespace {

using models::ParameterType;

// Position i of the pool's evaluations that become columns, in order.
std::vector<std::size_t> evaluation_columns(
    const DesignsOfRun& pool, const std::unordered_set<std::string_view>& constraint_names) {
    // Each position serves twice: it indexes the pool's declarations and also the evaluation
    // values of each design. With evaluations mass, stress, cost and a constraint named stress,
    // the result is {0, 2}; the stress column then comes from the constraint values instead.
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < pool.evaluations.size(); ++i)
        if (!constraint_names.contains(pool.evaluations[i].name)) positions.push_back(i);
    return positions;
}

// Row layout is dbid, design variables, the chosen evaluations, constraint monitors, the same
// order in which tulmex_to_dataset lists its column ids. `width` counts only for a pool without
// designs; otherwise the first design sets the row length and nothing here compares the two.
models::Matrix design_matrix(const DesignsOfRun& pool, const std::vector<std::size_t>& evaluations,
                             std::size_t width) {
    const auto rows = static_cast<Eigen::Index>(pool.designs.size());
    // With no design to measure, the declared width gives a matrix of 0 rows that still has its
    // columns. The early return also keeps front() below from being called on an empty vector.
    if (pool.designs.empty()) return models::Matrix(0, static_cast<Eigen::Index>(width));
    // Every row's evaluation values first, as reading them in design order would find a
    // missing one before any difference in row lengths shows.
    for (std::size_t r = 0; r < pool.designs.size(); ++r) {
        const auto& values = pool.designs[r].evaluations;
        // Only positions that are read get checked. For positions {0, 2} a design with two values
        // throws at 2, while a value missing at a constraint's namesake, or extra values at the
        // end, pass.
        for (std::size_t position : evaluations)
            if (position >= values.size())
                throw ValueError(fmt::format(
                    "Evaluation index {} out of range for design {} (dbid {}), which has {} "
                    "evaluation values",
                    position, r, pool.designs[r].dbid.as_double(), values.size()));
    }
    // The leading 1 is the dbid. Evaluations count by chosen positions, not by what the design
    // carries, so surplus evaluation values leave the length alone: 3 variables, 2 chosen
    // evaluations and 1 constraint value make 7.
    auto row_length = [&](const Design& d) {
        return 1 + d.design_variables.size() + evaluations.size() + d.constraints.size();
    };
    const std::size_t length = row_length(pool.designs.front());
    for (std::size_t r = 1; r < pool.designs.size(); ++r)
        if (row_length(pool.designs[r]) != length)
            throw ValueError(fmt::format(
                "Design rows differ in length: design 0 gives {} values, design {} gives {}",
                length, r, row_length(pool.designs[r])));

    models::Matrix m(rows, static_cast<Eigen::Index>(length));
    for (Eigen::Index r = 0; r < rows; ++r) {
        const Design& d = pool.designs[static_cast<std::size_t>(r)];
        // The pointer walk needs the values of a row side by side in memory, so it depends on
        // models::Matrix being row-major; with column-major storage it would write down a column.
        // It has no bounds check of its own: the equal row lengths established above make each
        // pass write exactly `length` numbers.
        double* out = m.row(r).data();
        *out++ = d.dbid.as_double();
        for (const Number& v : d.design_variables) *out++ = v.as_double();
        for (std::size_t position : evaluations) *out++ = d.evaluations[position].as_double();
        for (const ConstraintValue& c : d.constraints) *out++ = c.monitor.as_double();
    }
    return m;
}

}  // namespace

models::DataSet tulmex_to_dataset(const DesignsOfRun& pool, std::string dataset_name,
                                  std::optional<std::string> description) {
    // The set holds views into the names of `pool`, which therefore must not change while the set
    // is in use.
    std::unordered_set<std::string_view> constraint_names;
    for (const Constraint& c : pool.constraints) constraint_names.insert(c.name);
    const std::vector<std::size_t> evaluations = evaluation_columns(pool, constraint_names);

    // Parameters are registered in the order variables, evaluations, constraints, and the
    // registry's numbering follows it.
    auto registry = std::make_shared<models::ParameterRegistry>();
    for (const DesignVariable& v : pool.design_variables)
        registry->add_parameter(v.name, ParameterType::DESIGN_VARIABLE,
                                {.lower_bound = v.lower_bound.as_double(),
                                 .upper_bound = v.upper_bound.as_double(),
                                 .description = "Design variable from Tulmex: " + v.name,
                                 .tulmex_dbid = v.dbid.truncated()});
    for (std::size_t position : evaluations) {
        const Evaluation& e = pool.evaluations[position];
        registry->add_parameter(e.name, ParameterType::EVALUATION,
                                {.description = "Evaluation from Tulmex: " + e.name,
                                 .is_objective = e.objective,
                                 .tulmex_dbid = e.dbid.truncated()});
    }
    // A constraint is registered as an evaluation with is_constraint set.
    // dataset_to_tulmex_response reads that flag to tell the two apart on the way back.
    for (const Constraint& c : pool.constraints)
        registry->add_parameter(c.name, ParameterType::EVALUATION,
                                {.description = "Constraint from Tulmex: " + c.name,
                                 .is_constraint = true,
                                 .tulmex_dbid = c.dbid.truncated()});

    // Name -> id, the later parameter winning: a repeated name repeats a column id, which the
    // data set then refuses.
    std::unordered_map<std::string_view, std::int64_t> id_of;
    for (const auto& entry : registry->parameters()) id_of[entry.parameter->name] = entry.id;
    // Id 0 stands for the dbid column, which has no parameter; the reverse conversion starts at
    // column 1 for that reason. Two variables, one evaluation and one constraint give {0, 1, 2, 3,
    // 4}. The three loops must keep the order in which design_matrix writes a row, or values end
    // up under the wrong parameter.
    std::vector<std::int64_t> column_ids{0};
    column_ids.reserve(1 + registry->size());
    for (const DesignVariable& v : pool.design_variables) column_ids.push_back(id_of.at(v.name));
    for (std::size_t position : evaluations)
        column_ids.push_back(id_of.at(pool.evaluations[position].name));
    for (const Constraint& c : pool.constraints) column_ids.push_back(id_of.at(c.name));

    models::Matrix data = design_matrix(pool, evaluations, column_ids.size());
    // One reading of the clock serves both dates, so a new data set has equal creation and update
    // times.
    const Timestamp moment = now();
    return models::DataSet(models::DataSetFields{.name = std::move(dataset_name),
                                                 .description = std::move(description),
                                                 .created_date = moment,
                                                 .updated_date = moment,
                                                 .data = std::move(data),
                                                 .column_ids = std::move(column_ids),
                                                 .registry = std::move(registry)});
}

// Works in two passes: the columns are sorted into declarations first, then each row is read by
// the resulting counts. Values are found by count and not by column number, so all design-variable
// columns must come before the others and each column after the first needs its parameter in the
// registry.
DesignsOfRun dataset_to_tulmex_response(const models::DataSet& dataset) {
    DesignsOfRun pool;
    std::vector<std::int64_t> evaluation_ids;
    std::vector<std::size_t> constraint_positions;  // among the evaluations
    const auto& ids = dataset.column_ids();
    for (std::size_t c = 1; c < ids.size(); ++c) {
        const models::Parameter* p = dataset.registry()->get_parameter(ids[c]);
        if (!p) continue;
        if (p->type == ParameterType::DESIGN_VARIABLE) {
            // A variable without bounds gets 0.0 and 1.0, since the pool's declaration needs
            // numbers.
            pool.design_variables.push_back(DesignVariable{
                true, ids[c], p->lower_bound.value_or(0.0), p->name, p->upper_bound.value_or(1.0)});
            continue;
        }
        if (p->is_constraint) {
            // The position is noted before the evaluation is appended below, so it equals the
            // index that evaluation is about to get: after two evaluations, a constraint notes 2.
            pool.constraints.push_back(Constraint{"<=", true, ids[c], p->name});
            constraint_positions.push_back(pool.evaluations.size());
        }
        pool.evaluations.push_back(Evaluation{ids[c], p->name, p->is_objective});
        evaluation_ids.push_back(ids[c]);
    }

    const models::Matrix& data = dataset.data();
    const std::size_t n_variables = pool.design_variables.size();
    const std::size_t n_evaluations = pool.evaluations.size();
    pool.designs.reserve(static_cast<std::size_t>(data.rows()));
    for (Eigen::Index r = 0; r < data.rows(); ++r) {
        const double raw_id = data(r, 0);
        // Tested before the conversion to an integer, so that NaN or infinity is reported with its
        // row.
        if (!std::isfinite(raw_id))
            throw ValueError(fmt::format("Design id in row {} is not a finite number", r));
        const std::int64_t design_id = Number(raw_id).truncated();
        Design d;
        d.dbid = design_id;
        d.design_variables.reserve(n_variables);
        for (std::size_t i = 0; i < n_variables; ++i)
            d.design_variables.emplace_back(data(r, static_cast<Eigen::Index>(1 + i)));
        d.evaluations.reserve(n_evaluations);
        for (std::size_t i = 0; i < n_evaluations; ++i)
            d.evaluations.emplace_back(data(r, static_cast<Eigen::Index>(1 + n_variables + i)));
        // Must follow the loop that fills d.evaluations, as the monitor is read from there.
        // Against the limit of 1.0, monitors of 0.8 and 1.0 count as satisfied and 1.2 as
        // violated.
        for (std::size_t position : constraint_positions) {
            const double monitor = d.evaluations[position].as_double();
            // NaN compares false, so it counts as violated.
            d.constraints.push_back(
                ConstraintValue{1.0, monitor, monitor <= 1.0 ? "satisfied" : "violated"});
        }
        d.name = fmt::format("Design_{}", design_id);
        d.runid = 1;
        d.state = "completed";
        pool.designs.push_back(std::move(d));
    }
    return pool;
}

ParameterMapping get_parameter_mapping(const DesignsOfRun& pool) {
    std::unordered_set<std::string_view> constraint_names;
    for (const Constraint& c : pool.constraints) constraint_names.insert(c.name);
    ParameterMapping mapping;
    // The variable's position is its index in pool.design_variables. It advances for a repeated
    // name too, so the last occurrence's index is the one kept.
    std::int64_t index = 0;
    for (const DesignVariable& v : pool.design_variables)
        mapping.insert_or_assign(v.name, {"design_variable", index++});
    // Two counters run side by side, so these positions are not indexes into pool.evaluations.
    // With mass (objective), stress (a constraint) and cost, mass gets ("objective", 0) and cost
    // gets ("evaluation", 0).
    std::int64_t objectives = 0, others = 0;
    for (const Evaluation& e : pool.evaluations) {
        if (constraint_names.contains(e.name)) continue;
        if (e.objective)
            mapping.insert_or_assign(e.name, {"objective", objectives++});
        else
            mapping.insert_or_assign(e.name, {"evaluation", others++});
    }
    index = 0;
    // Constraints come last, so one that shares its name with a design variable replaces that
    // variable's pair.
    for (const Constraint& c : pool.constraints)
        mapping.insert_or_assign(c.name, {"equality_constraint", index++});
    return mapping;
}

// Compares counts alone, so a pool without designs passes. It is stricter on evaluations than
// tulmex_to_dataset, which ignores values it does not read: a design with one evaluation value too
// many fails here and still converts.
bool validate_tulmex_response(const DesignsOfRun& pool) noexcept {
    for (const Design& d : pool.designs)
        if (d.design_variables.size() != pool.design_variables.size() ||
            d.evaluations.size() != pool.evaluations.size() ||
            d.constraints.size() != pool.constraints.size())
            return false;
    return true;
}

}  // namespace ombrel::integrations
