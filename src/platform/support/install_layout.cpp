// Finding the running program's directory and the data directory installed beside it.
#include "platform/support/install_layout.hpp"

#include <system_error>

namespace ombrel::support {

namespace fs = std::filesystem;

fs::path executable_directory() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

bool running_from_build_tree() {
    std::error_code ec;
    return fs::exists(executable_directory().parent_path() / "CMakeCache.txt", ec);
}

fs::path installed_data_directory() {
    return executable_directory().parent_path() / "share" / "ombrel";
}

}  // namespace ombrel::support
