// The CSV reader of file_input: text with a delimiter and column roles into a data set. The
// first three bytes choose the options, the rest is the file:
//   byte 0: the delimiter (bits 0-1: , ; tab |), whether there is an id column (bit 2) and which
//           header column it is (bits 3-7, modulo the column count);
//   bytes 1-2: two bits per header column, for the first eight: evaluation, design variable,
//           objective or constraint. Roles name columns by the header that the parser reads, so
//           most inputs get past the role checks.
//
// Checked on success: one data-set column per header column but the id column, plus the
// design-id column, one parameter for each, and design ids 1..n when the file has none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tulmex_ombrel/nodes/data_input/file_input/csv_dataset.hpp"
#include "tulmex_ombrel/nodes/data_input/file_input/csv_parser.hpp"

namespace {

using namespace ombrel::nodes::file_input;

std::vector<std::string> header_names(std::string_view text, char delimiter) {
    std::vector<std::string> names;
    try {
        CsvParser parser(text, delimiter);
        std::vector<CsvField> fields;
        if (parser.next(fields))
            for (const auto& f : fields) names.emplace_back(f.text);
    } catch (const CsvSyntaxError&) {
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const char delimiters[] = {',', ';', '\t', '|'};
    CsvReadOptions options;
    options.delimiter = delimiters[data[0] & 3];
    options.name = "fuzz";
    const unsigned roles = data[1] | (data[2] << 8);
    std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);

    const auto names = header_names(text, options.delimiter);
    const bool has_id = (data[0] & 4) && !names.empty();
    if (has_id) options.roles.id_column = names[(data[0] >> 3) % names.size()];
    for (std::size_t i = 0; i < names.size() && i < 8; ++i) {
        switch ((roles >> (2 * i)) & 3) {
            case 1:
                options.roles.variable_columns.push_back(names[i]);
                break;
            case 2:
                options.roles.objective_columns.push_back(names[i]);
                break;
            case 3:
                options.roles.constraint_columns.push_back(names[i]);
                break;
            default:
                break;
        }
    }

    try {
        auto ds = read_csv_dataset(text, "fuzz.csv", options);
        const auto expected_columns = static_cast<Eigen::Index>(names.size()) + (has_id ? 0 : 1);
        if (ds.n_columns() != expected_columns) std::abort();
        if (ds.registry()->parameters().size() != static_cast<std::size_t>(ds.n_columns() - 1))
            std::abort();
        const auto ids = ds.design_ids();
        if (!has_id)
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (ids[i] != static_cast<std::int64_t>(i + 1)) std::abort();
    } catch (const ombrel::ValueError&) {
    }
    return 0;
}
