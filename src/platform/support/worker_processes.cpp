// Forks the workers, forwards stop signals to them and reaps them.
#include "platform/support/worker_processes.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "platform/support/error.hpp"

namespace ombrel::support {

namespace {

std::size_t thread_count() {
    std::error_code ec;
    std::size_t threads = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++threads;
    return threads;
}

void signal_all(const std::set<pid_t>& children, int signal) {
    for (pid_t child : children) ::kill(child, signal);
}

// Takes every child that has ended; counts those that did not exit with status 0.
int reap(std::set<pid_t>& children, bool& any_ended) {
    int failed = 0;
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (!children.erase(pid)) continue;
        any_ended = true;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed;
}

void on_child(int) {}

}  // namespace

WorkersEnd run_worker_processes(int count, const std::function<int()>& work) {
    if (const auto threads = thread_count(); threads > 1)
        throw Error("Cannot start worker processes: " + std::to_string(threads) +
                    " threads are running already, and a forked worker would hold only one");
    // Blocked before the first fork, so none is lost before the parent waits for it.
    sigset_t watched, previous;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &watched, &previous);
    struct sigaction child_action {};
    struct sigaction previous_child_action {};
    child_action.sa_handler = on_child;
    sigemptyset(&child_action.sa_mask);
    ::sigaction(SIGCHLD, &child_action, &previous_child_action);
    const pid_t parent = ::getpid();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);

    std::set<pid_t> children;
    WorkersEnd end;
    bool stopping = false;
    std::string fork_failure;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::sigaction(SIGCHLD, &previous_child_action, nullptr);
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) std::_Exit(1);  // the parent died before prctl
            const int status = work();
            std::exit(status);
        }
        if (pid < 0) {
            fork_failure = std::strerror(errno);
            break;
        }
        children.insert(pid);
    }
    if (!fork_failure.empty()) {
        stopping = true;
        signal_all(children, SIGTERM);
    }
    while (!children.empty()) {
        int signal = 0;
        if (::sigwait(&watched, &signal) != 0) continue;
        if (signal == SIGCHLD) {
            bool any_ended = false;
            end.failed += reap(children, any_ended);
            if (any_ended && !stopping) {
                stopping = true;
                signal_all(children, SIGTERM);
            }
        } else {
            end.signalled = true;
            stopping = true;
            signal_all(children, signal);
        }
    }
    // SIGINT and SIGTERM stay blocked: a late second Ctrl+C must not turn the clean stop that
    // is under way into a death by signal.
    ::sigaction(SIGCHLD, &previous_child_action, nullptr);
    if (!fork_failure.empty())
        throw Error("Cannot start worker processes: fork failed: " + fork_failure);
    return end;
}

}  // namespace ombrel::support
