#pragma once
// Where node types may read files of the service's machine. Node configurations arrive over the
// API, which any page open in a browser on this machine can reach; a node that opened whatever
// path it is given would hand out every file the service can read, its own environment with the
// design tool's key included. A node that reads server files asks the roots first:
//
//   const FileRoots roots = FileRoots::from_environment();            // on the event loop
//   const std::filesystem::path file = roots.check(absolute_path);    // then open `file`
//
// The roots come from OMBREL_FILE_ROOTS, ':'-separated (blanks trimmed, empty pieces dropped);
// unset or empty, the working directory is the one root. A relative root is taken against the
// working directory at the time the roots are made. from_environment() adds the data folder and
// the sample data (data_folders.hpp) where the setting's roots do not already hold them.
//
// A file is inside when, with every symlink of both resolved, the root's path is a leading part
// of the file's, component by component: /data/a is under /data, /data2/a is not, and a link
// under a root that points elsewhere is not. Resolving reads the links along the path, as
// opening would; nothing is opened or measured before the verdict, which is the same whether or
// not an outside file exists. A name holding a NUL is outside. Open the path that check()
// returns: it is the one checked.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace ombrel::nodes {

class FileRoots {
  public:
    static constexpr const char* VARIABLE = "OMBREL_FILE_ROOTS";

    // Each root resolved now; a root that cannot be resolved holds nothing.
    explicit FileRoots(const std::vector<std::filesystem::path>& roots);
    // A value of OMBREL_FILE_ROOTS.
    static FileRoots from_text(std::string_view value);
    // from_text(OMBREL_FILE_ROOTS) with the data folders added.
    static FileRoots from_environment();

    const std::vector<std::filesystem::path>& roots() const { return roots_; }

    // The file with its symlinks resolved when that lies under a root; nullopt otherwise.
    // A relative file is taken against the working directory.
    std::optional<std::filesystem::path> find(const std::filesystem::path& file) const;
    // find(), or ValueError "File '{file}' is outside the allowed file roots (OMBREL_FILE_ROOTS)".
    std::filesystem::path check(const std::filesystem::path& file) const;

  private:
    std::vector<std::filesystem::path> roots_;
};

}  // namespace ombrel::nodes
