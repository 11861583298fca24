// The data folder's files: name checks, listing, storing and removing.
#include "tulmex_ombrel/api/data_file_folder.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>

#include "tulmex_ombrel/integrations/tulmex_config.hpp"

namespace ombrel::api {

namespace fs = std::filesystem;

namespace {

// Keeps uploaded data files in one folder under checked names and lists them after the samples.
// The same name rules apply to writing, removing and listing, so a file whose name an upload would
// refuse is not listed either. A write checks the name, the size and the present holder of the
// name, in that order, then fills a hidden temporary file and gives it the final name in one step.
// No lock or index is kept: a call works on the folders as it finds them, so the final step has to
// settle races by itself.
constexpr std::size_t MAX_NAME_BYTES = 255;  // NAME_MAX of the usual file systems

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
    // Decodes one sequence per turn. E2 82 AC, for example, starts with code 2, becomes 0x82 and
    // then 0x20AC, and i moves on by 3.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 are left out because they could only start overlong forms; 80 to BF are
            // continuation bytes and cannot start a sequence.
            length = 2, code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The lead byte alone does not settle these cases: E0 80 AF decodes to 0x2F (overlong), ED
        // A0 80 to 0xD800 (a surrogate) and F4 90 80 80 to 0x110000 (too high).
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Why the name is refused as a name; empty when it is acceptable.
std::string_view name_problem(std::string_view name) {
    if (name.empty()) return "a name is required";
    if (name.size() > MAX_NAME_BYTES) return "it is longer than 255 bytes";
    if (!is_utf8(name)) return "it is not UTF-8 text";
    if (name.find_first_of("/\\") != std::string_view::npos) return "it holds a path separator";
    if (std::any_of(name.begin(), name.end(), [](char c) {
            // Where char is signed, the bytes of non-ASCII letters are negative and would count as
            // below 0x20 without this cast.
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        }))
        return "it holds a control character";
    // Refused anywhere in the name, so a..b.csv fails too.
    if (name.find("..") != std::string_view::npos) return "it holds '..'";
    // front() needs a non-empty name, which the first test has ensured.
    if (name.front() == '.') return "it starts with a dot";
    return {};
}

bool has_data_extension(std::string_view name) {
    auto ends_with_ci = [&](std::string_view suffix) {
        // The name must be longer than the suffix: a bare ".csv" is no data file, and std::equal
        // reads as many characters of the name as the suffix has. Only the name's side is lowered,
        // so the suffixes must be given in lower case.
        return name.size() > suffix.size() &&
               std::equal(suffix.rbegin(), suffix.rend(), name.rbegin(), [](char a, char b) {
                   return a == std::tolower(static_cast<unsigned char>(b));
               });
    };
    return ends_with_ci(".csv") || ends_with_ci(".json");
}

bool acceptable(std::string_view name) {
    return name_problem(name).empty() && has_data_extension(name);
}

Timestamp to_timestamp(fs::file_time_type t) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::file_clock::to_sys(t));
}

// The regular files of `folder` with acceptable names, in name order.
std::vector<DataFileInfo> files_in(const fs::path& folder, bool sample) {
    std::vector<DataFileInfo> files;
    std::error_code ec;
    // With ec, a folder that is missing or cannot be opened gives an empty range instead of an
    // exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code stat_ec;
        // The name is tested first, which also drops the temporary files of running uploads, as
        // they start with a dot. is_regular_file() follows links, so links need the test of their
        // own.
        if (!acceptable(name) || !entry.is_regular_file(stat_ec) || entry.is_symlink(stat_ec))
            continue;
        const auto size = entry.file_size(stat_ec);
        // A file that vanishes between the listing and this call is left out rather than failing
        // the whole list.
        if (stat_ec) continue;
        const auto modified = entry.last_write_time(stat_ec);
        if (stat_ec) continue;
        files.push_back({.name = name,
                         .size = size,
                         .modified = to_timestamp(modified),
                         .path = entry.path(),
                         .sample = sample});
    }
    std::sort(files.begin(), files.end(),
              [](const DataFileInfo& a, const DataFileInfo& b) { return a.name < b.name; });
    return files;
}

// Reads size and time back from the stored file. Unlike files_in, it uses the throwing overloads,
// so a failure here reaches the caller.
DataFileInfo describe(const fs::path& file, std::string_view name) {
    return {.name = std::string(name),
            .size = fs::file_size(file),
            .modified = to_timestamp(fs::last_write_time(file)),
            .path = file,
            .sample = false};
}

// A name of the folder's own, unique within the process and unlikely across processes.
fs::path temporary_name(const fs::path& folder) {
    // The counter separates calls, in several threads too; the process id and the salt, drawn
    // once, separate processes. With process 4711 and salt 0x1f, the first name is
    // .upload-4711-1f-1.
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    return folder / fmt::format(".upload-{}-{:x}-{}", ::getpid(), salt, ++counter);
}

// Removes the temporary file whatever happens after it was made.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
        std::error_code ec;
        // After a rename the path is already gone, which is no error here. After a link the file
        // has two names, and this drops the temporary one while the data stays under the target.
        fs::remove(path, ec);
    }
};

}  // namespace

void check_data_file_name(std::string_view name) {
    if (std::string_view problem = name_problem(name); !problem.empty())
        throw InvalidDataFileName(fmt::format("Invalid data file name '{}': {}", name, problem));
    if (!has_data_extension(name))
        throw UnsupportedDataFileType(fmt::format(
            "Unsupported data file type '{}': the name must end in .csv or .json", name));
}

DataFileFolder::DataFileFolder(nodes::DataFolders folders, std::uint64_t max_bytes)
    : folders_(std::move(folders)), max_bytes_(max_bytes) {}

DataFileFolder DataFileFolder::from_environment() {
    // An unset variable gives the default of 33554432 bytes; one that is set but empty still goes
    // to the parser.
    const char* max_mb = std::getenv(MAX_MB_VARIABLE);
    return DataFileFolder(
        nodes::DataFolders::from_environment(),
        max_mb ? integrations::parse_mebibytes_text(max_mb, MAX_MB_VARIABLE) : DEFAULT_MAX_BYTES);
}

// Names are not merged across the two folders: an upload named like a sample appears as a second
// entry, told apart by `sample` and `path`.
std::vector<DataFileInfo> DataFileFolder::list() const {
    std::vector<DataFileInfo> files = files_in(folders_.samples_dir, true);
    std::vector<DataFileInfo> uploaded = files_in(folders_.data_dir, false);
    files.insert(files.end(), std::make_move_iterator(uploaded.begin()),
                 std::make_move_iterator(uploaded.end()));
    return files;
}

DataFileInfo DataFileFolder::write(std::string_view name, std::string_view content,
                                   bool overwrite) const {
    check_data_file_name(name);
    // Content of exactly max_bytes_ is accepted.
    if (content.size() > max_bytes_)
        throw DataFileTooLarge(
            fmt::format("Data file '{}' is too large: {} bytes, the limit is {} bytes ({})", name,
                        content.size(), max_bytes_, MAX_MB_VARIABLE));

    const fs::path target = folders_.data_dir / std::string(name);
    std::error_code ec;
    // Looks at the entry itself, not at what a link points to, so a dangling link also counts as a
    // taken name.
    const fs::file_status existing = fs::symlink_status(target, ec);
    if (fs::exists(existing)) {
        // A directory called pool.csv, for example, is refused even with overwrite.
        if (!fs::is_regular_file(existing) && !fs::is_symlink(existing))
            throw DataFileExists(
                fmt::format("'{}' in the data folder is not a regular file", name));
        if (!overwrite)
            throw DataFileExists(fmt::format(
                "Data file '{}' already exists; send it with overwrite=true to replace it", name));
    }

    // Has to come before the temporary file, which lives in this folder. An existing folder is no
    // error.
    fs::create_directories(folders_.data_dir);
    // Placed beside the target so that rename() and link() stay within one file system, which both
    // require.
    const RemoveOnExit temporary{temporary_name(folders_.data_dir)};
    {
        std::ofstream out(temporary.path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing flushes the last buffered bytes, and a full disk may show only then; the stream
        // is therefore tested after it and before the file gets its final name.
        out.close();
        if (!out)
            throw fs::filesystem_error("cannot write the data file", temporary.path,
                                       std::make_error_code(std::errc::io_error));
    }
    if (overwrite) {
        // rename() replaces the name itself: a symbolic link there is replaced, not followed.
        fs::rename(temporary.path, target);
    } else if (::link(temporary.path.c_str(), target.c_str()) != 0) {
        // link() never replaces: of two writes of one new name, the second lands here.
        const int error = errno;
        if (error == EEXIST)
            throw DataFileExists(fmt::format(
                "Data file '{}' already exists; send it with overwrite=true to replace it", name));
        throw fs::filesystem_error("cannot store the data file", temporary.path, target,
                                   std::error_code(error, std::generic_category()));
    }
    return describe(target, name);
}

void DataFileFolder::remove(std::string_view name) const {
    check_data_file_name(name);
    const fs::path target = folders_.data_dir / std::string(name);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    // Links and directories are answered as not found and stay where they are, in line with the
    // listing, which leaves them out.
    if (!fs::is_regular_file(status))
        throw NotFound(fmt::format("Data file '{}' not found in the data folder", name));
    fs::remove(target);
}

}  // namespace ombrel::api
