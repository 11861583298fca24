// Runs of a workflow: one node with its sources gathered recursively, or the whole graph in
// order or as one task per node.
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "platform/async/task_group.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/events/event_manager.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::workflow {

namespace asio = boost::asio;
namespace bj = boost::json;
using nodes::NodeStatus;
using nodes::OutputsPtr;
using nodes::WorkflowNode;

// The nodes whose inputs one single-node execution is still gathering.
struct WorkflowGraph::Gathering {
    std::unordered_set<std::string> ids;
};

namespace {

bool is_ready(const WorkflowNode& node) {
    return node.status == NodeStatus::COMPLETED || node.status == NodeStatus::CACHED;
}

std::string message_of(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "Unknown error";
    }
}

// One node's task in a concurrent run: wait for the sources' tasks, then run the node. The
// graph pointer keeps the graph alive for tasks that go on after the run has failed.
asio::awaitable<void> node_task(std::shared_ptr<WorkflowGraph> graph, std::string node_id,
                                std::vector<async::TaskHandle> sources) {
    for (const auto& source : sources) co_await source.wait();
    co_await graph->execute_node(std::move(node_id));
}

}  // namespace

asio::awaitable<OutputsPtr> WorkflowGraph::execute_node(std::string node_id) {
    co_return co_await execute_node_within(std::move(node_id), std::make_shared<Gathering>());
}

asio::awaitable<OutputsPtr> WorkflowGraph::execute_node_within(std::string node_id,
                                                               std::shared_ptr<Gathering> path) {
    const auto* found = nodes.find(node_id);
    if (!found) throw ValueError("Node '" + node_id + "' not found");
    // Held here: the node may be removed from the graph while this run is suspended.
    const std::shared_ptr<WorkflowNode> node = *found;
    if (!path->ids.insert(node_id).second)
        throw ValueError("Cycle detected while gathering inputs for node '" + node_id + "'");
    struct Leave {
        Gathering& path;
        const std::string& id;
        ~Leave() { path.ids.erase(id); }
    };
    nodes::InputValues inputs;
    {
        Leave leave{*path, node_id};
        const nodes::Schema schema = node->get_input_schema();
        const SchemaAnalyzer& analyzer = get_schema_analyzer();
        // A copy: edits made while a source runs below must not move the ground under the walk.
        const auto recorded = node->inputs;
        for (const auto& [input_key, list] : recorded) {
            const TypeDescriptor* declared = schema.find(input_key);
            const bool is_list_input = declared && analyzer.is_list_type(*declared);
            nodes::ValueList values;
            values.reserve(list.size());
            for (const auto& input : list) {
                const auto* source_entry = nodes.find(input.source_node_id);
                if (!source_entry)
                    throw ValueError("Source node '" + input.source_node_id + "' not found");
                const std::shared_ptr<WorkflowNode> source = *source_entry;
                if (!is_ready(*source)) co_await execute_node_within(source->node_id, path);
                const OutputsPtr outputs = source->outputs;
                const nodes::NodeOutput* output =
                    outputs ? outputs->find(input.output_key) : nullptr;
                if (!output)
                    throw ValueError("Source node '" + source->node_id + "' has no output key '" +
                                     input.output_key + "'");
                values.push_back(output->data);
            }
            if (is_list_input) {
                inputs.insert_or_assign(input_key, nodes::Value(std::move(values)));
            } else if (values.size() > 1) {
                throw ValueError("Input '" + input_key + "' expects a single value but " +
                                 std::to_string(values.size()) + " connections exist");
            } else if (values.size() == 1) {
                inputs.insert_or_assign(input_key, std::move(values.front()));
            }
        }
    }
    // The contract is "true or an error"; a plain false must not pass as success.
    if (!node->validate_inputs(inputs))
        throw ValueError("Input validation failed for node '" + node_id + "'");
    OutputsPtr outputs;
    std::exception_ptr failure;
    try {
        outputs = co_await node->execute(inputs);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The node's own error is the run's; a report that fails as well changes nothing.
        co_await report_progress_or_not();
        std::rethrow_exception(failure);
    }
    try {
        co_await report_progress();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // What the node made cannot be kept, so the node ends failed, saying why.
        node->status = NodeStatus::FAILED;
        node->error_message = message_of(failure);
        if (node->workflow_id) {
            try {
                co_await events::get_event_manager().publish_node_status_change(
                    *node->workflow_id, node->node_id, std::string(to_string(node->status)),
                    node->error_message, node->execution_time);
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
    co_return outputs;
}

asio::awaitable<void> WorkflowGraph::report_progress() {
    if (on_progress) co_await on_progress();
}

asio::awaitable<void> WorkflowGraph::report_progress_or_not() {
    try {
        co_await report_progress();
    } catch (...) {
    }
}

asio::awaitable<void> WorkflowGraph::run_concurrently(std::vector<std::string> order) {
    std::shared_ptr<WorkflowGraph> self = weak_from_this().lock();
    if (!self)
        throw ValueError("A workflow runs concurrently only when it is held by a shared pointer");
    async::TaskGroup group(co_await asio::this_coro::executor);
    std::unordered_map<std::string, async::TaskHandle> tasks;
    tasks.reserve(order.size());
    for (const auto& id : order) {
        // The waits are fixed here, before any task runs, from edges that form no cycle, so no
        // two tasks can ever wait for each other whatever is edited later.
        std::vector<async::TaskHandle> sources;
        if (const auto* node = nodes.find(id)) {
            for (const auto& [input_key, list] : (*node)->inputs)
                for (const auto& input : list)
                    if (auto t = tasks.find(input.source_node_id); t != tasks.end())
                        sources.push_back(t->second);
        }
        tasks.emplace(id, group.add(node_task(self, id, std::move(sources))));
    }
    co_await group.run();
}

asio::awaitable<bj::object> WorkflowGraph::execute(bool parallel) {
    // Kept for the whole run; the graph may be dropped from its store meanwhile.
    const std::shared_ptr<WorkflowGraph> keep = weak_from_this().lock();
    events::EventManager& events = events::get_event_manager();
    const Timestamp started = now();
    start_time = started;
    status = WorkflowStatus::RUNNING;
    error_message.reset();
    end_time.reset();
    // Publication failures never change a run.
    try {
        co_await events.publish_workflow_started(workflow_id);
    } catch (...) {
    }

    std::exception_ptr failure;
    try {
        co_await report_progress();
        const std::vector<std::string> order = get_execution_order();
        if (parallel) {
            co_await run_concurrently(order);
        } else {
            for (const auto& id : order) co_await execute_node(id);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        status = WorkflowStatus::COMPLETED;
        const double elapsed = seconds_between(started, now());
        end_time = now();
        // Reported before the last event, so a run whose end cannot be kept never announces
        // that it completed.
        try {
            co_await report_progress();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            try {
                co_await events.publish_workflow_completed(workflow_id, elapsed);
            } catch (...) {
            }
            co_return get_execution_summary();
        }
    }
    const std::string message = message_of(failure);
    status = WorkflowStatus::FAILED;
    error_message = message;
    end_time = now();
    co_await report_progress_or_not();
    try {
        co_await events.publish_workflow_failed(workflow_id, message);
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

bj::object WorkflowGraph::get_execution_summary() const {
    auto optional_time = [](const std::optional<Timestamp>& t) {
        return t ? bj::value(iso_text(*t)) : bj::value();
    };
    bj::object node_info;
    for (const auto& [id, node] : nodes) node_info[id] = node->get_status_info();
    bj::object out;
    out["workflow_id"] = workflow_id;
    out["status"] = to_string(status);
    out["error_message"] = error_message ? bj::value(*error_message) : bj::value();
    out["total_execution_time"] =
        start_time && end_time ? bj::value(seconds_between(*start_time, *end_time)) : bj::value();
    out["start_time"] = optional_time(start_time);
    out["end_time"] = optional_time(end_time);
    out["node_count"] = static_cast<std::int64_t>(nodes.size());
    out["connection_count"] = static_cast<std::int64_t>(connections.size());
    out["nodes"] = std::move(node_info);
    return out;
}

}  // namespace ombrel::workflow
