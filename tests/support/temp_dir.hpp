#pragma once
// A scratch directory for one test, removed afterwards, and a change of working directory.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ombrel::testing {

class TempDir {
  public:
    // Under `parent`; `prefix` tells whose directory a leftover one was. The path has its
    // symlinks resolved, so it compares equal to what the service resolves.
    explicit TempDir(const std::string& prefix = "ombrel_test",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        static int counter = 0;
        path_ =
            parent / (prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        std::filesystem::create_directories(path_);
        path_ = std::filesystem::canonical(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::string& name, const std::string& text) const {
        const auto p = path_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

  private:
    std::filesystem::path path_;
};

// Runs in `dir` for its lifetime, then goes back.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::filesystem::path& dir)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    std::filesystem::path previous_;
};

}  // namespace ombrel::testing
