#pragma once
// Runs the same work in several child processes and looks after them until they have all ended.
//
//   WorkersEnd end = run_worker_processes(4, [&] { return serve(); });  // in the parent
//   if (end.signalled && end.failed == 0) ...                          // a clean stop
//
// Semantics:
// - Forks `count` children; each runs `work` and exits with what it returns (through exit(), so
//   the child ends like a process that returned from main). The parent returns only once every
//   child has ended.
// - Forking copies only the calling thread, so it must happen while the process has that one
//   thread and no event loop that a child would share: called with more threads, it forks
//   nothing and throws Error.
// - SIGINT and SIGTERM sent to the parent are forwarded to every child still running. A child
//   that ends while no stop was asked for (it failed, or was killed) stops the others with
//   SIGTERM, so the set never runs short-handed unnoticed. A child whose parent dies gets
//   SIGTERM.
// - The parent keeps SIGINT and SIGTERM blocked afterwards: it is meant to exit soon after.
// - `failed` counts the children that did not exit with status 0 (killed by a signal included).
#include <functional>

namespace ombrel::support {

struct WorkersEnd {
    bool signalled = false;  // the parent got SIGINT or SIGTERM and passed it on
    int failed = 0;
};

WorkersEnd run_worker_processes(int count, const std::function<int()>& work);

}  // namespace ombrel::support
