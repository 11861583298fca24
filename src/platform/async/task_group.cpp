// The task group: starting tasks, recording the first failure and joining.
#include "platform/async/task_group.hpp"

#include <boost/asio/co_spawn.hpp>
#include <stdexcept>

#include "platform/async/completion.hpp"

namespace ombrel::async {

boost::asio::awaitable<void> TaskHandle::wait() const {
    auto completion = completion_;  // the handle may be a temporary
    if (completion->done()) {
        if (auto e = completion->error()) std::rethrow_exception(e);
        co_return;
    }
    co_await completion->wait();
}

bool TaskHandle::done() const {
    return completion_->done();
}
bool TaskHandle::failed() const {
    return completion_->failed();
}

struct TaskGroup::State {
    explicit State(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}

    void finished(std::size_t index, std::exception_ptr error) {
        --remaining;
        if (error) {
            tasks[index]->set_failed(error);
            all.set_failed(error);  // ignored unless it is the first failure
        } else {
            tasks[index]->set_done();
        }
        if (remaining == 0) all.set_done();
    }

    boost::asio::any_io_executor executor;
    std::vector<boost::asio::awaitable<void>> pending;
    std::vector<std::shared_ptr<Completion>> tasks;
    std::size_t remaining = 0;
    bool started = false;
    Completion all;
};

TaskGroup::TaskGroup(boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(executor))) {}

// Tasks that were never started die with the group; started ones hold the state themselves.
TaskGroup::~TaskGroup() = default;

TaskHandle TaskGroup::add(boost::asio::awaitable<void> task) {
    if (state_->started) throw std::logic_error("task added to a task group that already runs");
    state_->pending.push_back(std::move(task));
    state_->tasks.push_back(std::make_shared<Completion>());
    return TaskHandle(state_->tasks.back());
}

TaskHandle TaskGroup::task(std::size_t index) const {
    return TaskHandle(state_->tasks.at(index));
}

std::size_t TaskGroup::size() const {
    return state_->tasks.size();
}

boost::asio::awaitable<void> TaskGroup::run() {
    std::shared_ptr<State> state = state_;
    if (state->started) throw std::logic_error("task group started twice");
    state->started = true;
    state->remaining = state->pending.size();
    if (state->remaining == 0) co_return;

    auto pending = std::move(state->pending);
    // Spawned tasks may begin at once, up to their first suspension; the loop still spawns
    // all of them even if one fails meanwhile.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        boost::asio::co_spawn(state->executor, std::move(pending[i]),
                              [state, i](std::exception_ptr e) { state->finished(i, e); });
    }
    co_await state->all.wait();
}

}  // namespace ombrel::async
