// Reading a data set from a file: format choice, size limit and the readers.
#include "tulmex_ombrel/nodes/data_input/file_input/dataset_file.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/data_input/file_input/json_dataset.hpp"

namespace ombrel::nodes::file_input {
namespace fs = std::filesystem;

// Loads a data set from a path given by configuration. read_dataset_file() drives the steps in a
// fixed order: resolve the path, check it against the roots, choose the format, check the CSV
// delimiter, read the whole file into memory and pass the text to the CSV or JSON reader. The root
// check comes before the file is opened, and the path it returns is the one that is read.
fs::path resolve_path(std::string_view file_path) {
    fs::path path{std::string(file_path)};
    if (path.is_relative()) path = fs::current_path() / path;
    return path.lexically_normal();
}

FileFormat choose_format(std::string_view format, const fs::path& path) {
    if (format == "csv") return FileFormat::CSV;
    if (format == "json") return FileFormat::JSON;
    if (format != "auto")
        throw ValueError("format must be \"auto\", \"csv\" or \"json\", got \"" +
                         std::string(format) + "\"");
    // The extension includes its dot, so "pool.CSV" becomes ".csv". A file named just ".csv" has
    // no extension for the library and needs an explicit format.
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".csv") return FileFormat::CSV;
    if (ext == ".json") return FileFormat::JSON;
    throw ValueError("Cannot tell the format of " + path.string() + " from its extension" +
                     (ext.empty() ? std::string() : " '" + ext + "'") +
                     "; set format to \"csv\" or \"json\"");
}

std::string read_text_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // Asked before ec, because the library may set an error code for a missing file too, and this
    // message is the clearer one.
    if (st.type() == fs::file_type::not_found) throw ValueError("File not found: " + path.string());
    if (ec) throw ValueError("Cannot read " + path.string() + ": " + ec.message());
    if (st.type() == fs::file_type::directory)
        throw ValueError(path.string() + " is a directory, not a file");
    if (st.type() != fs::file_type::regular)
        throw ValueError(path.string() + " is not a regular file");

    // The owner closes the file on every way out, including the throws below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) throw ValueError("Cannot read " + path.string() + ": " + std::strerror(errno));
    std::string text;
    const auto size = fs::file_size(path, ec);
    // The size is only a hint for the allocation. The loop reads until fread() returns nothing, so
    // a file that changes its length meanwhile is still read to its end.
    if (!ec) text.reserve(static_cast<std::size_t>(size));
    char buf[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0) text.append(buf, n);
    // fread() returns 0 both at the end and on failure; only ferror() tells a short read from a
    // complete one.
    if (std::ferror(file.get()))
        throw ValueError("Cannot read " + path.string() + ": " + std::strerror(errno));
    return text;
}

models::DataSet read_dataset_file(const FileInputOptions& options, const FileRoots& roots) {
    // Without this, an empty path would resolve to the working directory and be reported as a
    // directory.
    if (options.file_path.empty()) throw ValueError("file_path must name a file, got \"\"");
    const fs::path asked = resolve_path(options.file_path);
    const fs::path path = roots.check(asked);
    // By the name the user gave: a link pool.csv may point at a file named otherwise.
    const FileFormat format = choose_format(options.format, asked);
    if (format == FileFormat::CSV) {
        const std::string& d = options.delimiter;
        // The length is tested first, which makes d[0] valid. It counts bytes, so a character that
        // takes several bytes in UTF-8 is refused. For JSON the delimiter is not looked at.
        if (d.size() != 1 || d[0] == '"' || d[0] == '\r' || d[0] == '\n')
            throw ValueError(
                "delimiter must be a single character other than a quote or a line break, got \"" +
                d + "\"");
    }
    const std::string text = read_text_file(path);
    if (format == FileFormat::JSON) return read_json_dataset(text, path.string(), options.name);
    CsvReadOptions csv;
    csv.delimiter = options.delimiter[0];
    csv.roles = options.roles;
    csv.name = options.name;
    return read_csv_dataset(text, path.string(), csv);
}

}  // namespace ombrel::nodes::file_input
