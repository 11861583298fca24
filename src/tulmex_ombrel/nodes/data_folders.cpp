// The samples folder and the data folder, read from the environment.
#include "tulmex_ombrel/nodes/data_folders.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/support/install_layout.hpp"

namespace ombrel::nodes {

namespace fs = std::filesystem;

namespace {

// Builds the pair of folders from one environment variable and the install layout.
// from_environment() normalises the data folder and takes the samples folder from
// samples_directory(), which falls back to the source tree.
fs::path samples_directory() {
    std::error_code ec;
    fs::path installed = support::installed_data_directory() / "examples" / "data";
    // With ec a failed lookup counts as "not a directory" instead of throwing.
    if (fs::is_directory(installed, ec)) return installed;
    return OMBREL_SOURCE_SAMPLES_DIR;
}

}  // namespace

DataFolders DataFolders::from_environment() {
    const char* value = std::getenv(VARIABLE);
    const fs::path data = value && *value ? fs::path(value) : fs::path("data");
    fs::path data_dir = fs::absolute(data).lexically_normal();
    // For a root such as "/", parent_path() gives the same path back.
    if (data_dir.filename().empty()) data_dir = data_dir.parent_path();  // "data/"
    return DataFolders{.data_dir = std::move(data_dir), .samples_dir = samples_directory()};
}

}  // namespace ombrel::nodes
