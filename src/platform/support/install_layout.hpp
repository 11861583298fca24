#pragma once
// Where the running program lies, and so where the files installed beside it are: an installed
// service keeps its data files in <prefix>/share/ombrel, beside <prefix>/bin.
//
//   auto docs = support::installed_data_directory() / "docs";   // may not exist
#include <filesystem>

namespace ombrel::support {

// The directory of the running executable; the working directory when the system cannot say.
std::filesystem::path executable_directory();

// True when the executable lies in a CMake build tree (CMakeCache.txt beside its bin/), not in
// an installed tree.
bool running_from_build_tree();

// <executable's directory>/../share/ombrel, whether or not it exists.
std::filesystem::path installed_data_directory();

}  // namespace ombrel::support
