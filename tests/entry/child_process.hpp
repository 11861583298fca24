#pragma once
// An entry executable as a user meets it: a child process with its own arguments, environment
// and working directory, its standard output and error collected until it ends.
//
//   Child child(RUN_OMBREL_PATH, {"--port", "9000"}, {{"PATH", "/usr/bin:/bin"}}, dir);
//   ...
//   child.interrupt();
//   Outcome o = child.wait();   // exit status, stdout, stderr
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ombrel::testing {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

// Soft and hard limit on open descriptors for a child.
struct DescriptorLimits {
    rlim_t soft, hard;
};

// The largest file a child may write, in bytes: a write beyond it fails (EFBIG, with SIGXFSZ
// ignored), as on a disk that is full.
struct FileSizeLimit {
    rlim_t bytes;
};

class Child {
  public:
    Child(std::string exe, std::vector<std::string> args, std::map<std::string, std::string> env,
          const std::filesystem::path& cwd, std::optional<DescriptorLimits> limits = std::nullopt,
          std::optional<FileSizeLimit> file_size = std::nullopt) {
        int out_pipe[2], err_pipe[2];
        if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out_pipe[1], 1);
            dup2(err_pipe[1], 2);
            close(out_pipe[0]);
            close(err_pipe[0]);
            if (chdir(cwd.c_str()) != 0) _exit(127);
            if (limits) {
                rlimit l{limits->soft, limits->hard};
                if (setrlimit(RLIMIT_NOFILE, &l) != 0) _exit(127);
            }
            if (file_size) {
                // Ignored signals stay ignored across exec.
                signal(SIGXFSZ, SIG_IGN);
                rlimit l{file_size->bytes, file_size->bytes};
                if (setrlimit(RLIMIT_FSIZE, &l) != 0) _exit(127);
            }
            std::vector<std::string> env_strings;
            for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
            std::vector<char*> envp, argv;
            for (auto& s : env_strings) envp.push_back(s.data());
            envp.push_back(nullptr);
            argv.push_back(exe.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execve(exe.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(out_pipe[1]);
        close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
    }

    void interrupt() { kill(pid_, SIGINT); }
    pid_t pid() const { return pid_; }

    // Reads the standard error stream until `text` has appeared in it or `within` has passed;
    // what it read is part of the outcome all the same.
    bool error_output_shows(std::string_view text, std::chrono::seconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (err_seen_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{err_fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[4096];
            ssize_t n = read(err_fd_, buf, sizeof buf);
            if (n <= 0) return false;
            err_seen_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    Outcome wait() {
        Outcome o;
        std::thread err_reader([&] { o.err = err_seen_ + read_all(err_fd_); });
        o.out = read_all(out_fd_);
        err_reader.join();
        int wstatus = 0;
        waitpid(pid_, &wstatus, 0);
        o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        close(out_fd_);
        close(err_fd_);
        return o;
    }

    // wait(), for a child that should end by itself: nothing when it is still running after
    // `within` (a generous bound, for a hang rather than a slow machine); it is then killed.
    std::optional<Outcome> wait_within(std::chrono::seconds within) {
        Outcome o;
        // Read all along, so a child that writes much never blocks on a full pipe.
        std::thread out_reader([&] { o.out = read_all(out_fd_); });
        std::thread err_reader([&] { o.err = err_seen_ + read_all(err_fd_); });
        const auto deadline = std::chrono::steady_clock::now() + within;
        int wstatus = 0;
        bool ended = false;
        while (!(ended = waitpid(pid_, &wstatus, WNOHANG) == pid_) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &wstatus, 0);
        }
        out_reader.join();
        err_reader.join();
        close(out_fd_);
        close(err_fd_);
        if (!ended) return std::nullopt;
        o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        return o;
    }

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string err_seen_;
};

}  // namespace ombrel::testing
