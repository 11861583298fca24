// CSV text to a data set: header, column roles and number parsing.
#include "tulmex_ombrel/nodes/data_input/file_input/csv_dataset.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unordered_map>

#include "tulmex_ombrel/nodes/data_input/file_input/csv_parser.hpp"

namespace ombrel::nodes::file_input {
namespace {

// Turns CSV text into a data set in one pass over a CsvParser. The first record becomes a Layout
// that fixes the part of each field; later records go through parse_number() into one flat,
// row-by-row vector, which is copied into the matrix at the end. The matrix has the design id as
// its first column, wherever the file keeps it, and the other columns follow in file order. Errors
// in header, rows and syntax are thrown as ValueError and start with the source name.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Strips spaces and tabs only, and returns a view into the caller's text, so the result lives no
// longer than that text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A cell as messages quote it: long cells are cut, since they only need to be recognisable.
std::string quote_cell(std::string_view cell) {
    // Counted in bytes: a cell of 40 is shown whole, one of 41 as its first 40 bytes followed by
    // "...".
    constexpr std::size_t kMax = 40;
    if (cell.size() <= kMax) return "'" + std::string(cell) + "'";
    return "'" + std::string(cell.substr(0, kMax)) + "...'";
}

enum class CellResult { OK, NOT_A_NUMBER, OUT_OF_RANGE };

// Blanks around the number are dropped, and the rest must be consumed to its last character, so
// "1.5" is a number and "1.5 m" is not. Callers use out only after OK.
CellResult parse_number(std::string_view cell, double& out) {
    cell = trim(cell);
    if (cell.empty()) {
        // An empty or blank cell is a missing value, not an error.
        out = kNaN;
        return CellResult::OK;
    }
    // from_chars does not accept a leading plus, so it is removed here. The look at the next
    // character keeps "+-5" and "++5" from passing as numbers; a lone "+" stays and is refused
    // below.
    if (cell.front() == '+' && cell.size() > 1 && cell[1] != '-' && cell[1] != '+')
        cell.remove_prefix(1);
    const char* end = cell.data() + cell.size();
    auto [ptr, ec] = std::from_chars(cell.data(), end, out);
    // Tested before the range error, so that text with something left after the number is reported
    // as no number, however large its digits are.
    if (ptr != end) return CellResult::NOT_A_NUMBER;
    if (ec == std::errc::result_out_of_range) {
        // from_chars refuses underflow too; strtod rounds it to the nearest (subnormal) value
        // and only overflow is out of reach.
        out = std::strtod(std::string(cell).c_str(), nullptr);
        // "1e999" becomes infinity and is out of range, while "1e-400" rounds to 0 and is
        // accepted. A cell that spells out "inf" never gets here, as from_chars reads it without
        // an error.
        return std::isinf(out) ? CellResult::OUT_OF_RANGE : CellResult::OK;
    }
    if (ec != std::errc()) return CellResult::NOT_A_NUMBER;
    if (std::isnan(out)) out = kNaN;  // "-nan" and "nan(...)" are the plain missing value
    return CellResult::OK;
}

// The header after checking: names and the three flag vectors share one index, the position of the
// field in the file.
struct Layout {
    std::vector<std::string> names;
    std::optional<std::size_t> id_index;
    std::vector<bool> variable, objective, constraint;
};

// Works in two steps: first the names are collected and checked for gaps and repeats, then the
// roles are looked up among them. The lookup needs the complete index, since a role may name any
// column.
Layout read_header(const std::vector<CsvField>& fields, std::size_t line, const std::string& src,
                   const ColumnRoles& roles) {
    Layout layout;
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Quotes keep blanks as part of the name: an unquoted " x1 " is column "x1", a quoted one
        // keeps its spaces and must be listed with them.
        std::string name(fields[i].quoted ? fields[i].text : trim(fields[i].text));
        if (name.empty())
            throw ValueError(src + ": line " + std::to_string(line) + ": column " +
                             std::to_string(i + 1) + " of the header has no name");
        if (!index.emplace(name, i).second)
            throw ValueError(src + ": line " + std::to_string(line) +
                             ": the header names column '" + name + "' twice");
        layout.names.push_back(std::move(name));
    }
    const std::size_t n = layout.names.size();
    layout.variable.assign(n, false);
    layout.objective.assign(n, false);
    layout.constraint.assign(n, false);

    auto find = [&](const std::string& name, const char* field) {
        auto it = index.find(name);
        if (it == index.end())
            throw ValueError(src + ": column '" + name + "' of " + field + " is not in the header");
        return it->second;
    };
    if (roles.id_column) layout.id_index = find(*roles.id_column, "id_column");
    auto mark = [&](const std::vector<std::string>& names, const char* field,
                    std::vector<bool>& flags) {
        for (const std::string& name : names) {
            const std::size_t i = find(name, field);
            // An absent id_index compares unequal to every i, so without an id column this never
            // fires.
            if (layout.id_index == i)
                throw ValueError(src + ": column '" + name +
                                 "' is the id_column and cannot be in " + field);
            flags[i] = true;
        }
    };
    mark(roles.variable_columns, "variable_columns", layout.variable);
    mark(roles.objective_columns, "objective_columns", layout.objective);
    mark(roles.constraint_columns, "constraint_columns", layout.constraint);
    // Checked after all three lists are marked, because the clash is between lists. Objective and
    // constraint together are allowed.
    for (std::size_t i = 0; i < n; ++i)
        if (layout.variable[i] && (layout.objective[i] || layout.constraint[i]))
            throw ValueError(src + ": column '" + layout.names[i] +
                             "' is in variable_columns and " +
                             (layout.objective[i] ? "objective_columns" : "constraint_columns") +
                             "; a column is either a design variable or an evaluation");
    return layout;
}

}  // namespace

// Reports out-of-range and non-numeric text alike as nothing; a caller that must tell them apart
// needs parse_number().
std::optional<double> parse_cell(std::string_view cell) {
    double v = 0;
    if (parse_number(cell, v) != CellResult::OK) return std::nullopt;
    return v;
}

models::DataSet read_csv_dataset(std::string_view text, std::string_view source,
                                 const CsvReadOptions& options) {
    const std::string src(source);
    try {
        CsvParser parser(text, options.delimiter);
        std::vector<CsvField> fields;
        if (!parser.next(fields))
            throw ValueError(src + ": the file is empty; its first row must be the header");
        const Layout layout = read_header(fields, parser.line(), src, options.roles);
        const std::size_t n_fields = layout.names.size();

        auto registry = std::make_shared<models::ParameterRegistry>();
        // Id 0 stands for the design id column, which comes first in the matrix; the loop appends
        // the ids that the registry hands out.
        std::vector<std::int64_t> column_ids{0};
        // With the header "f,id,x" and "id" as id column this holds 0 and 2, so the row "5,7,2" is
        // stored as 7, 5, 2.
        std::vector<std::size_t> value_fields;  // field index of each matrix column after the id
        for (std::size_t i = 0; i < n_fields; ++i) {
            if (layout.id_index == i) continue;
            models::ParameterOptions p;
            p.is_objective = layout.objective[i];
            p.is_constraint = layout.constraint[i];
            const auto type = layout.variable[i] ? models::ParameterType::DESIGN_VARIABLE
                                                 : models::ParameterType::EVALUATION;
            column_ids.push_back(registry->add_parameter(layout.names[i], type, std::move(p)));
            value_fields.push_back(i);
        }

        const std::size_t width = column_ids.size();
        std::vector<double> values;
        // Only an estimate that saves reallocations: quoted line breaks and empty lines make it
        // too high, lone CR breaks too low. The vector still grows when needed.
        values.reserve((static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1) *
                       width);
        std::size_t rows = 0;
        while (parser.next(fields)) {
            // Built only for a message: most rows never need it.
            auto at = [&] { return src + ": line " + std::to_string(parser.line()); };
            // Must come before any cell is read, since the cells are indexed by header position.
            if (fields.size() != n_fields)
                throw ValueError(at() + " has " + std::to_string(fields.size()) +
                                 (fields.size() == 1 ? " field" : " fields") + ", expected " +
                                 std::to_string(n_fields) + " as in the header");
            ++rows;
            auto cell = [&](std::size_t i) {
                double v = 0;
                switch (parse_number(fields[i].text, v)) {
                    case CellResult::OK:
                        return v;
                    case CellResult::OUT_OF_RANGE:
                        throw ValueError(at() + ", column '" + layout.names[i] +
                                         "': " + quote_cell(fields[i].text) +
                                         " is beyond the range of a 64-bit float");
                    case CellResult::NOT_A_NUMBER:
                        break;
                }
                throw ValueError(at() + ", column '" + layout.names[i] +
                                 "': " + quote_cell(fields[i].text) + " is not a number");
            };
            if (layout.id_index) {
                const double id = cell(*layout.id_index);
                const std::string& name = layout.names[*layout.id_index];
                // An empty id cell arrives here as NaN, and infinity is refused as well.
                if (!std::isfinite(id))
                    throw ValueError(at() + ", column '" + name + "': the design id is missing");
                // Below 9.0e15, which is under 2^53 (about 9.007e15), a double holds each whole
                // number exactly, so two different ids cannot merge into one.
                if (std::trunc(id) != id || std::fabs(id) >= 9.0e15)
                    throw ValueError(at() + ", column '" + name + "': design id " +
                                     quote_cell(trim(fields[*layout.id_index].text)) +
                                     " is not a whole number");
                values.push_back(id);
            } else {
                // rows was already raised for this record, so numbering starts at 1. Skipped empty
                // lines do not use up a number.
                values.push_back(static_cast<double>(rows));
            }
            for (std::size_t i : value_fields) values.push_back(cell(i));
        }

        // The Map only views the vector; assigning it to a Matrix makes the copy that the data set
        // takes over.
        models::Matrix data = Eigen::Map<const models::Matrix>(
            values.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(width));
        return models::DataSet(options.name, std::move(data), std::move(column_ids),
                               std::move(registry), options.description);
    } catch (const CsvSyntaxError& e) {
        // Only syntax errors lack the source name. The ValueErrors for header and cells already
        // begin with it, so catching the base class would put it there twice.
        throw ValueError(src + ": " + e.what());
    }
}

}  // namespace ombrel::nodes::file_input
