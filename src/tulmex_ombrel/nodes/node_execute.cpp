// One run of a node: cache look-up or the node type's step, with its status events.
#include <exception>

#include "tulmex_ombrel/events/event_manager.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::nodes {
namespace {

std::string message_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// Events never affect the work that produces them: every failure here is swallowed, the
// cancellation of a run that is already failing included.
boost::asio::awaitable<void> publish_status(const WorkflowNode& node,
                                            std::optional<std::string> error_message,
                                            std::optional<double> execution_time) {
    if (!node.workflow_id) co_return;
    try {
        co_await events::get_event_manager().publish_node_status_change(
            *node.workflow_id, node.node_id, std::string(to_string(node.status)),
            std::move(error_message), execution_time);
    } catch (...) {
    }
}

}  // namespace

boost::asio::awaitable<OutputsPtr> WorkflowNode::execute(const InputValues& input_values) {
    const Timestamp start = now();
    status = NodeStatus::RUNNING;
    error_message.reset();
    co_await publish_status(*this, std::nullopt, std::nullopt);

    OutputsPtr result;
    std::exception_ptr failure;
    try {
        const std::string key = get_cache_key(input_values);
        if (OutputsPtr hit = get_cached_output(key)) {
            status = NodeStatus::CACHED;
            result = std::move(hit);
        } else {
            auto fresh = std::make_shared<const OutputMap>(co_await execute_impl(input_values));
            // The cache and `outputs` share the one map.
            set_cached_output(key, fresh);
            status = NodeStatus::COMPLETED;
            result = std::move(fresh);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    execution_time = seconds_between(start, now());

    if (failure) {
        status = NodeStatus::FAILED;
        error_message = message_of(failure);
        co_await publish_status(*this, error_message, execution_time);
        std::rethrow_exception(failure);
    }
    outputs = result;
    co_await publish_status(*this, std::nullopt, execution_time);
    co_return result;
}

}  // namespace ombrel::nodes
