// The file roots: reading them and checking a path against them.
#include "tulmex_ombrel/nodes/file_roots.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/support/error.hpp"
#include "platform/support/path_list.hpp"
#include "tulmex_ombrel/nodes/data_folders.hpp"

namespace ombrel::nodes {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> resolve(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
    if (ec) return std::nullopt;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) return std::nullopt;
    return resolved;
}

bool is_within(const fs::path& root, const fs::path& file) {
    auto part = file.begin();
    for (const fs::path& root_part : root) {
        if (root_part.empty()) continue;  // a trailing separator
        if (part == file.end() || *part != root_part) return false;
        ++part;
    }
    return true;
}

}  // namespace

FileRoots::FileRoots(const std::vector<fs::path>& roots) {
    for (const fs::path& root : roots)
        if (auto resolved = resolve(root)) roots_.push_back(std::move(*resolved));
}

FileRoots FileRoots::from_text(std::string_view value) {
    std::vector<fs::path> roots;
    for (std::string& piece : support::split_path_list(value)) roots.emplace_back(std::move(piece));
    if (roots.empty()) roots.emplace_back(".");
    return FileRoots(roots);
}

FileRoots FileRoots::from_environment() {
    const char* value = std::getenv(VARIABLE);
    FileRoots roots = from_text(value ? value : "");
    // Files sent over the API and the samples are there to be read, wherever they lie.
    const DataFolders folders = DataFolders::from_environment();
    for (const fs::path& folder : {folders.data_dir, folders.samples_dir})
        if (!roots.find(folder))
            if (std::optional<fs::path> resolved = resolve(folder))
                roots.roots_.push_back(std::move(*resolved));
    return roots;
}

std::optional<fs::path> FileRoots::find(const fs::path& file) const {
    // The system would stop reading the name at a NUL and open some other file than the one
    // checked.
    if (file.native().find('\0') != std::string::npos) return std::nullopt;
    std::optional<fs::path> resolved = resolve(file);
    if (!resolved) return std::nullopt;
    for (const fs::path& root : roots_)
        if (is_within(root, *resolved)) return resolved;
    return std::nullopt;
}

fs::path FileRoots::check(const fs::path& file) const {
    if (std::optional<fs::path> inside = find(file)) return *inside;
    throw ValueError("File '" + file.string() + "' is outside the allowed file roots (" + VARIABLE +
                     ")");
}

}  // namespace ombrel::nodes
