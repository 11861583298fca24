// Joining data sets by rows or by columns.
#include "tulmex_ombrel/nodes/data_processing/join_dataset/join_datasets.hpp"

#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace ombrel::nodes::join_dataset {
namespace {

// Builds one data set out of several, either by stacking their rows or by matching their design
// ids. Both joins first plan the result's columns, copying parameter records into a fresh
// registry, and only then allocate and fill the matrix, because its width is unknown until the
// inputs' columns have been walked. Column 0 is handled apart from the parameters: the planning
// loops start at column 1, and the result gets id 0 there without a registry record. Bad input is
// reported as a ValueError, and the inputs are only read.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Positions are shown from one, so i = 0 reads "input 1 ('name')".
std::string input_label(const DataSets& inputs, std::size_t i) {
    return "input " + std::to_string(i + 1) + " ('" + inputs[i]->name() + "')";
}

// Both joins call this before anything else: join_columns reads input 0 without a further check.
void require_inputs(const DataSets& inputs) {
    if (inputs.empty())
        throw ValueError(
            "No data sets to join: connect at least one data set to the input 'dataset'");
}

// The parameter of column c, which must be known to be matched.
const models::Parameter& column_parameter(const DataSets& inputs, std::size_t i, std::size_t c) {
    // c is a position in the input's column list, while id is only meaningful in that input's own
    // registry, so the lookup must not go through another input's.
    const std::int64_t id = inputs[i]->column_ids()[c];
    const models::Parameter* p = inputs[i]->registry()->get_parameter(id);
    if (!p)
        throw ValueError(input_label(inputs, i) + ": column " + std::to_string(c) +
                         " has parameter id " + std::to_string(id) +
                         ", which its registry does not describe");
    return *p;
}

// Returns the id given by the new registry, which is the one to put in the result's column_ids;
// the source id is not carried over.
std::int64_t copy_parameter(models::ParameterRegistry& registry, const models::Parameter& p) {
    return registry.add_parameter(p.name, p.type,
                                  {.lower_bound = p.lower_bound,
                                   .upper_bound = p.upper_bound,
                                   .unit = p.unit,
                                   .description = p.description,
                                   .is_objective = p.is_objective,
                                   .is_constraint = p.is_constraint,
                                   .metadata = p.metadata,
                                   .tulmex_dbid = p.tulmex_dbid});
}

// Adds the input's label to a ValueError; other exceptions pass through unchanged.
std::vector<std::int64_t> design_ids_of(const DataSets& inputs, std::size_t i) {
    try {
        return inputs[i]->design_ids();
    } catch (const ValueError& e) {
        throw ValueError(input_label(inputs, i) + ": " + e.what());
    }
}

}  // namespace

JoinMode parse_join_mode(std::string_view text) {
    if (auto mode = join_mode_names.parse(text)) return *mode;
    throw ValueError("mode must be \"rows\" or \"columns\", got \"" + std::string(text) + "\"");
}

// Works in two passes: the first maps each input's columns to result columns and counts rows, the
// second copies the values. When inputs share a parameter, the record of the first one is copied,
// so differing bounds, units or metadata in later inputs are dropped.
models::DataSet join_rows(const DataSets& inputs, std::string name) {
    require_inputs(inputs);
    auto registry = std::make_shared<models::ParameterRegistry>();
    std::vector<std::int64_t> column_ids{0};
    // (name, type, occurrence within one input) -> column of the result
    std::map<std::tuple<std::string, models::ParameterType, int>, Eigen::Index> columns;
    // targets[i][c] is the result column that receives column c of input i.
    std::vector<std::vector<Eigen::Index>> targets(inputs.size());
    Eigen::Index rows = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Counted afresh for each input. If input 1 has columns x, x and input 2 has one x of the
        // same type, the keys are (x, 0), (x, 1) and then (x, 0) again: input 2 fills result
        // column 1, and column 2 stays NaN in its rows.
        std::map<std::pair<std::string, models::ParameterType>, int> seen;
        const std::size_t n = inputs[i]->column_ids().size();
        targets[i].push_back(0);
        for (std::size_t c = 1; c < n; ++c) {
            const models::Parameter& p = column_parameter(inputs, i, c);
            const int occurrence = seen[{p.name, p.type}]++;
            // The size read here is the index that the push_back below fills, so the map and
            // column_ids must grow together.
            auto [it, added] = columns.try_emplace({p.name, p.type, occurrence},
                                                   static_cast<Eigen::Index>(column_ids.size()));
            if (added) column_ids.push_back(copy_parameter(*registry, p));
            targets[i].push_back(it->second);
        }
        rows += inputs[i]->n_designs();
    }

    // Starting from NaN is what marks a parameter as missing for the designs of an input that
    // lacks it; the copy below never visits those cells.
    models::Matrix data =
        models::Matrix::Constant(rows, static_cast<Eigen::Index>(column_ids.size()), kNaN);
    Eigen::Index row = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const models::Matrix& in = inputs[i]->data();
        // row runs on across inputs while r restarts. Column 0 is copied unchanged, so an id
        // present in two inputs appears twice in the result.
        for (Eigen::Index r = 0; r < in.rows(); ++r, ++row)
            for (Eigen::Index c = 0; c < in.cols(); ++c)
                data(row, targets[i][static_cast<std::size_t>(c)]) = in(r, c);
    }
    return models::DataSet(std::move(name), std::move(data), std::move(column_ids),
                           std::move(registry));
}

// Indexes the later inputs by design id, picks the columns, then keeps the first input's rows that
// are found everywhere. Parameters are compared by name alone here, not by name and type as in
// join_rows.
models::DataSet join_columns(const DataSets& inputs, std::string name) {
    require_inputs(inputs);
    // Row of each design id in every later input.
    std::vector<std::unordered_map<std::int64_t, Eigen::Index>> row_of(inputs.size());
    // Starts at 1 because the first input is walked row by row and needs no index; row_of[0] stays
    // empty so that positions agree with inputs.
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        const std::vector<std::int64_t> ids = design_ids_of(inputs, i);
        for (std::size_t r = 0; r < ids.size(); ++r)
            if (!row_of[i].emplace(ids[r], static_cast<Eigen::Index>(r)).second)
                throw ValueError(input_label(inputs, i) + ": design id " + std::to_string(ids[r]) +
                                 " appears more than once; a column join needs unique design ids "
                                 "in every input after the first");
    }

    auto registry = std::make_shared<models::ParameterRegistry>();
    std::vector<std::int64_t> column_ids{0};
    struct Source {
        std::size_t input;
        Eigen::Index column;
    };
    // Runs parallel to column_ids: sources[c] says where result column c is read from. The first
    // entry takes column 0 from the first input.
    std::vector<Source> sources{{0, 0}};
    std::unordered_set<std::string> names;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::size_t n = inputs[i]->column_ids().size();
        for (std::size_t c = 1; c < n; ++c) {
            // The name is inserted before i is tested, so the first input's names are recorded as
            // well. The test also drops repeats within a later input: {x, y} joined with {y, z, z}
            // gives x, y, z.
            const models::Parameter& p = column_parameter(inputs, i, c);
            // Every column of the first input stays; later ones only bring new names.
            if (!names.insert(p.name).second && i > 0) continue;
            column_ids.push_back(copy_parameter(*registry, p));
            sources.push_back({i, static_cast<Eigen::Index>(c)});
        }
    }

    // Repeated ids are allowed here, as each row is looked up by itself: ids 1, 1, 2 against 2, 1
    // give three rows.
    const std::vector<std::int64_t> first_ids = design_ids_of(inputs, 0);
    std::vector<std::vector<Eigen::Index>> matched;  // per kept design: its row in each input
    for (std::size_t r = 0; r < first_ids.size(); ++r) {
        std::vector<Eigen::Index> rows{static_cast<Eigen::Index>(r)};
        for (std::size_t i = 1; i < inputs.size(); ++i) {
            auto it = row_of[i].find(first_ids[r]);
            if (it == row_of[i].end()) break;
            rows.push_back(it->second);
        }
        // A failed lookup leaves rows shorter than inputs, which rejects the design. With a single
        // input the lookup loop does not run and all rows are kept.
        if (rows.size() == inputs.size()) matched.push_back(std::move(rows));
    }

    // Needs no NaN fill: sources is as long as column_ids, so each cell is written below. If no
    // design matches, the result has its columns but no rows.
    models::Matrix data(static_cast<Eigen::Index>(matched.size()),
                        static_cast<Eigen::Index>(column_ids.size()));
    for (std::size_t k = 0; k < matched.size(); ++k)
        for (std::size_t c = 0; c < sources.size(); ++c) {
            const Source& s = sources[c];
            data(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(c)) =
                inputs[s.input]->data()(matched[k][s.input], s.column);
        }
    return models::DataSet(std::move(name), std::move(data), std::move(column_ids),
                           std::move(registry));
}

models::DataSet join_datasets(const DataSets& inputs, JoinMode mode, std::string name) {
    // Anything but ROWS goes to join_columns, so a further mode needs its own branch here.
    return mode == JoinMode::ROWS ? join_rows(inputs, std::move(name))
                                  : join_columns(inputs, std::move(name));
}

}  // namespace ombrel::nodes::join_dataset
