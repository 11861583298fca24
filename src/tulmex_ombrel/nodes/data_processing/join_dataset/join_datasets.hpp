#pragma once
// Joining several data sets into one, by rows (stacking designs) or by columns (an inner join
// on design id). The result has a registry of its own, filled with copies of the inputs'
// parameter records, so no input is changed.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/support/enum_names.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::join_dataset {

enum class JoinMode { ROWS, COLUMNS };
inline constexpr auto join_mode_names = support::enum_names<JoinMode>({
    {JoinMode::ROWS, "rows"},
    {JoinMode::COLUMNS, "columns"},
});

// "rows" / "columns"; ValueError for anything else, naming the value.
JoinMode parse_join_mode(std::string_view text);

using DataSets = std::vector<std::shared_ptr<const models::DataSet>>;

// The designs of every input, in input order. Parameters are matched by name and type (the k-th
// column of a name and type in one input matches the k-th of another) into one registry in
// first-seen order; a column an input lacks is missing (NaN) for its designs.
models::DataSet join_rows(const DataSets& inputs, std::string name);

// The designs present in every input, in the first input's order: the first input's columns,
// then each later input's columns whose parameter name is new. ValueError when a later input
// repeats a design id, since its row would then be ambiguous.
models::DataSet join_columns(const DataSets& inputs, std::string name);

// Either of the above. Both throw ValueError for an empty list ("No data sets to join: connect
// at least one data set to the input 'dataset'") and for a column whose parameter id its registry
// does not know, as its name and type are then unknown; messages name the input by position and
// name.
models::DataSet join_datasets(const DataSets& inputs, JoinMode mode, std::string name);

}  // namespace ombrel::nodes::join_dataset
