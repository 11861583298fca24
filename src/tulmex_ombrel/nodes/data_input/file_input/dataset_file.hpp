#pragma once
// A data set from a file on the service's machine: CSV or the JSON form of a data set.
#include <filesystem>
#include <string>
#include <string_view>

#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/data_input/file_input/csv_dataset.hpp"
#include "tulmex_ombrel/nodes/file_roots.hpp"

namespace ombrel::nodes::file_input {

enum class FileFormat { CSV, JSON };

// What the node's configuration says, field by field.
struct FileInputOptions {
    std::string file_path{};
    std::string format = "auto";  // "auto" (by extension), "csv" or "json"
    ColumnRoles roles{};          // CSV only
    std::string delimiter = ",";  // CSV only
    std::string name{};           // of the data set
};

// A relative path is taken against the working directory of the process.
std::filesystem::path resolve_path(std::string_view file_path);

// "csv" and "json" as they are; "auto" by the extension (.csv, .json, any case). ValueError for
// "auto" with another extension, naming the file.
FileFormat choose_format(std::string_view format, const std::filesystem::path& path);

// The whole file. ValueError naming the file when it does not exist, is a directory or another
// non-regular file (a device or a pipe could block or never end), or cannot be read.
std::string read_text_file(const std::filesystem::path& path);

// Resolves, checks against the roots, reads and converts. ValueError for an empty file_path, a
// file outside the roots (before anything of it is read), a delimiter that is not one character
// (or is a quote or a line break), and whatever the steps above and the readers of the chosen
// format refuse. The format comes from the name as given; the roots' message names the file
// as given too, and later messages name the file read, its symlinks resolved.
models::DataSet read_dataset_file(const FileInputOptions& options, const FileRoots& roots);

}  // namespace ombrel::nodes::file_input
