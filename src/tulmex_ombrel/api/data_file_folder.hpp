#pragma once
// The data files a person sends from a browser, kept in the data folder (OMBREL_DATA_DIR), beside
// the read-only samples shipped with the service (nodes/data_folders.hpp). The data-file routes
// are a thin layer over this; every refusal is an error of its own kind:
//
//   DataFileFolder folder = DataFileFolder::from_environment();
//   DataFileInfo stored = folder.write("pool.csv", body, /*overwrite=*/false);
//   for (const DataFileInfo& f : folder.list()) ...        // samples first, then the data folder
//   folder.remove("pool.csv");
//
// A name is one file name: UTF-8, no '/', '\', NUL or other control character, no "..", not
// starting with '.', at most 255 bytes, ending in .csv or .json (any case). Names starting with a
// dot are the folder's own: a write goes through a hidden temporary file in the folder that is
// moved into place, so a reader never sees half a file, and a symbolic link in the folder is
// replaced, never written through. Without overwrite, the move refuses an existing name
// atomically, so of two writes of one new name exactly one succeeds.
//
// The listing holds the regular files with acceptable names (not symbolic links), each folder in
// name order. A missing data folder lists nothing; the first write creates it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/support/clock.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/data_folders.hpp"

namespace ombrel::api {

class InvalidDataFileName : public ValueError {
  public:
    using ValueError::ValueError;
};
class UnsupportedDataFileType : public ValueError {
  public:
    using ValueError::ValueError;
};
class DataFileExists : public ValueError {
  public:
    using ValueError::ValueError;
};
class DataFileTooLarge : public ValueError {
  public:
    using ValueError::ValueError;
};

struct DataFileInfo {
    std::string name;
    std::uint64_t size = 0;  // bytes
    Timestamp modified{};
    std::filesystem::path path;  // what a file_input node's file_path takes
    bool sample = false;         // shipped with the service, read-only
};

class DataFileFolder {
  public:
    static constexpr const char* MAX_MB_VARIABLE = "OMBREL_DATA_MAX_MB";
    static constexpr std::uint64_t DEFAULT_MAX_BYTES = std::uint64_t{32} << 20;

    DataFileFolder(nodes::DataFolders folders, std::uint64_t max_bytes);
    // The folders of DataFolders::from_environment() and OMBREL_DATA_MAX_MB (a whole number of
    // MiB, at least 1; ValueError otherwise).
    static DataFileFolder from_environment();

    const nodes::DataFolders& folders() const { return folders_; }
    std::uint64_t max_bytes() const { return max_bytes_; }

    std::vector<DataFileInfo> list() const;
    // Stores `content` under `name` in the data folder. InvalidDataFileName, then
    // UnsupportedDataFileType for the name; DataFileTooLarge above max_bytes; DataFileExists when
    // the name is taken and overwrite is false, or is taken by something other than a file.
    // Errors of the file system (std::filesystem::filesystem_error) pass through.
    DataFileInfo write(std::string_view name, std::string_view content, bool overwrite) const;
    // Removes the data folder's file: the name's errors as for write, NotFound when the data
    // folder holds no such file (samples are never removed).
    void remove(std::string_view name) const;

  private:
    nodes::DataFolders folders_;
    std::uint64_t max_bytes_;
};

// InvalidDataFileName or UnsupportedDataFileType for a name that write() would refuse.
void check_data_file_name(std::string_view name);

}  // namespace ombrel::api
