#pragma once
// The JSON form of a data set (what the service answers for one) read back into a data set, with
// its registry's parameters (ids, names, types, bounds, flags), its values and its timestamps.
// A null among the values is a missing value (NaN), as other writers put them.
#include <boost/json/fwd.hpp>
#include <string>
#include <string_view>

#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::file_input {

// Parses `text`, which came from `source` (a file name: every message starts with it), and reads
// the data set from it under the name `name`. Throws ValueError for text that is not JSON (naming
// line and column) and for anything dataset_from_json refuses.
models::DataSet read_json_dataset(std::string_view text, std::string_view source, std::string name);

// The same from a parsed document. Throws ValueError naming the member at fault
// ("data[3][1]", "registry.parameters[0].type", ...) for a member that is missing or of the wrong
// type, a row whose length differs from column_ids, counts (n_designs, n_columns) that disagree
// with the data, a repeated parameter id, a timestamp that does not parse, and for what the data
// set's own construction refuses. Parameter ids are kept when they are 1..n in order, as every
// registry hands them out; otherwise they are renumbered in file order and column_ids with them.
models::DataSet dataset_from_json(const boost::json::value& document, std::string_view source,
                                  std::string name);

}  // namespace ombrel::nodes::file_input
