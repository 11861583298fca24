#pragma once
// A set of tasks on the event loop that run together and are joined without cancelling.
//
//   TaskGroup group(co_await boost::asio::this_coro::executor);
//   TaskHandle a = group.add(step_a());
//   group.add(step_b(a));           // step_b does `co_await a.wait();` before its own work
//   co_await group.run();
//
// Nothing starts before run(), so every task exists before any runs and a task may wait for
// any other. run() ends when all tasks have succeeded, or as soon as the first one (in time)
// fails, with that task's exception. The other tasks are never cancelled: they go on to their
// end on the loop, possibly after run() has returned and after the group object is gone.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

namespace ombrel::async {

class Completion;

// One task's completion, copyable and cheap. It does not keep the task's group alive.
class TaskHandle {
  public:
    // Returns once the task has succeeded, at once (without suspending) if it already has;
    // rethrows the task's exception if it failed.
    boost::asio::awaitable<void> wait() const;
    bool done() const;
    bool failed() const;

  private:
    friend class TaskGroup;
    explicit TaskHandle(std::shared_ptr<Completion> c) : completion_(std::move(c)) {}
    std::shared_ptr<Completion> completion_;
};

class TaskGroup {
  public:
    explicit TaskGroup(boost::asio::any_io_executor executor);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Adds a task that starts with run(). Throws std::logic_error once run() has been called.
    TaskHandle add(boost::asio::awaitable<void> task);

    // The handle of the task added as number `index` (0-based); std::out_of_range otherwise.
    TaskHandle task(std::size_t index) const;
    std::size_t size() const;

    // Starts every task on the executor and waits as described above. Call it once; a second
    // call throws std::logic_error. The group object must stay alive until run() begins.
    boost::asio::awaitable<void> run();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ombrel::async
