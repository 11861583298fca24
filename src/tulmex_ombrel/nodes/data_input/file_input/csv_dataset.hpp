#pragma once
// CSV text to a data set. The first record is the header. Every column but the id column becomes
// one parameter, in file order: a design variable when it is listed in `variable_columns`, an
// evaluation otherwise (flagged as objective and/or constraint when listed there). Empty cells
// and NaN are missing values.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::nodes::file_input {

// Which columns play which part, by header name (after the configuration of the same names).
struct ColumnRoles {
    std::optional<std::string> id_column{};  // absent: designs are numbered 1..n
    std::vector<std::string> variable_columns{};
    std::vector<std::string> objective_columns{};
    std::vector<std::string> constraint_columns{};
};

struct CsvReadOptions {
    char delimiter = ',';
    ColumnRoles roles{};
    std::string name{};  // of the data set
    std::optional<std::string> description{};
};

// Reads `text`, which came from `source` (a file name: every message starts with it). Throws
// ValueError, naming the line, column or configuration field at fault, for:
//   a syntax error (unclosed quote, text after a closing quote), no header, an empty or repeated
//   column name, a listed column the header lacks, a column listed both as variable and as
//   objective/constraint or as the id column, a row whose field count differs from the header's,
//   a non-numeric or out-of-range cell, a missing or fractional design id.
models::DataSet read_csv_dataset(std::string_view text, std::string_view source,
                                 const CsvReadOptions& options);

// The number in a cell: NaN for an empty cell (blanks around are ignored) and for "nan" in any
// case; nothing when the text is not a number.
std::optional<double> parse_cell(std::string_view cell);

}  // namespace ombrel::nodes::file_input
