#pragma once
// The two folders of data files that the service offers for reading besides the file roots:
//
// - the data folder, where files sent over the API are kept: OMBREL_DATA_DIR, unset or empty
//   "data"; a relative folder is taken against the working directory when the folders are made.
//   It need not exist: the first upload creates it.
// - the sample data shipped with the service (read-only): share/ombrel/examples/data beside an
//   installed executable, else the source tree's examples/data.
//
// FileRoots::from_environment() adds both to the roots, so a node can read every file that the
// data-file routes list, wherever the data folder was put.
#include <filesystem>

namespace ombrel::nodes {

struct DataFolders {
    static constexpr const char* VARIABLE = "OMBREL_DATA_DIR";

    std::filesystem::path data_dir;     // absolute, lexically normal
    std::filesystem::path samples_dir;  // absolute; may not exist

    static DataFolders from_environment();
};

}  // namespace ombrel::nodes
