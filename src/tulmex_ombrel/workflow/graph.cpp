// The workflow graph: nodes, edges, proposals and summaries.
#include "tulmex_ombrel/workflow/graph.hpp"

#include <algorithm>

#include "platform/support/error.hpp"

namespace ombrel::workflow {

using nodes::WorkflowNode;

// Edits the graph while keeping both records of an edge in step: its entry in `connections` and
// the input recorded on the target node. An edit first looks up what it needs and refuses a bad
// request, then changes both records and ends in touch(), which drops the cached order. The
// preview and the compatibility query ask the same validator but change nothing. Ordering and
// cycle detection are left to get_execution_order.
WorkflowGraph::WorkflowGraph(std::string id, WorkflowMetadata meta)
    : workflow_id(std::move(id)), metadata(std::move(meta)) {}

void WorkflowGraph::touch() {
    // A new or lost node or edge can change the run order, so a kept one would be stale;
    // get_execution_order computes it again on its next call.
    execution_order.reset();
    metadata.updated_at = now();
}

namespace {

// Drops the recorded inputs of `target` under `input_key` that come from this source output;
// a key left without inputs loses its place.
void forget_input(WorkflowNode& target, const std::string& input_key,
                  const std::string& source_node_id, const std::string& output_key) {
    auto* list = target.inputs.find(input_key);
    if (!list) return;
    // Source and output key must both match, because one input key can hold several sources: with
    // a and b both feeding "dataset", dropping a's input leaves b's in place.
    std::erase_if(*list, [&](const nodes::NodeInput& in) {
        return in.source_node_id == source_node_id && in.output_key == output_key;
    });
    // An empty list left behind would not mean "no input": a run passes a list-typed input with no
    // entries on as an empty list, while an erased key is absent.
    if (list->empty()) target.inputs.erase(input_key);
}

}  // namespace

void WorkflowGraph::add_node(std::shared_ptr<WorkflowNode> node) {
    if (!node) throw ValueError("Cannot add an empty node");
    if (nodes.contains(node->node_id))
        throw ValueError("Node with ID '" + node->node_id + "' already exists");
    // Set only after both checks, so a refused node keeps the workflow_id it came with.
    node->workflow_id = workflow_id;
    // Copied because `node` is moved in the next call, where an id read through it could come too
    // late.
    const std::string id = node->node_id;
    nodes.insert_or_assign(id, std::move(node));
    touch();
}

bool WorkflowGraph::remove_node(const std::string& node_id) {
    if (!nodes.contains(node_id)) return false;
    // Goes first, since the edges still have to tell which targets and input keys this node fed.
    // Incoming edges need no such step: their inputs are recorded on the node being removed.
    for (const auto& c : connections) {
        if (c.source_node_id != node_id) continue;
        if (auto* target = nodes.find(c.target_node_id))
            forget_input(**target, c.target_input_key, node_id, c.source_output_key);
    }
    nodes.erase(node_id);
    std::erase_if(connections, [&](const NodeConnection& c) {
        return c.source_node_id == node_id || c.target_node_id == node_id;
    });
    touch();
    return true;
}

std::optional<ConnectionValidationResult> WorkflowGraph::add_connection(
    const NodeConnection& connection, bool validate) {
    const auto* source = nodes.find(connection.source_node_id);
    if (!source) throw ValueError("Source node '" + connection.source_node_id + "' not found");
    const auto* target = nodes.find(connection.target_node_id);
    if (!target) throw ValueError("Target node '" + connection.target_node_id + "' not found");
    if (std::find(connections.begin(), connections.end(), connection) != connections.end())
        throw ValueError("Connection already exists");

    std::optional<ConnectionValidationResult> result;
    if (validate) {
        // Runs before either record is touched, so a refused edge leaves the graph and its cached
        // order unchanged.
        result = connection_validator.validate_connection(
            **source, **target, connection.source_output_key, connection.target_input_key);
        if (!result->is_valid) {
            std::string message = "Connection validation failed: ";
            // Puts the separator between messages only: errors "a" and "b" end as "a; b".
            bool first = true;
            for (const auto& issue : result->errors()) {
                if (!first) message += "; ";
                message += issue.message;
                first = false;
            }
            throw ConnectionValidationFailed(message);
        }
    }
    // The node refuses an input it already records; nothing has changed yet if it does.
    (*target)->add_input(connection.target_input_key, connection.source_node_id,
                         connection.source_output_key);
    connections.push_back(connection);
    touch();
    return result;
}

ConnectionValidationResult WorkflowGraph::validate_connection_preview(
    const NodeConnection& connection) const {
    const auto* source = nodes.find(connection.source_node_id);
    if (!source) throw ValueError("Source node '" + connection.source_node_id + "' not found");
    const auto* target = nodes.find(connection.target_node_id);
    if (!target) throw ValueError("Target node '" + connection.target_node_id + "' not found");
    return connection_validator.validate_connection(
        **source, **target, connection.source_output_key, connection.target_input_key);
}

std::vector<boost::json::object> WorkflowGraph::get_compatible_connections(
    const std::string& source_node_id) const {
    const auto* source = nodes.find(source_node_id);
    if (!source) throw ValueError("Source node '" + source_node_id + "' not found");
    // Plain pointers are enough here, as the graph owns the nodes and nothing suspends or edits it
    // during the call.
    std::vector<const WorkflowNode*> targets;
    targets.reserve(nodes.size());
    for (const auto& [id, node] : nodes)
        if (id != source_node_id) targets.push_back(node.get());
    return connection_validator.get_compatible_connections(**source, targets);
}

bool WorkflowGraph::remove_connection(const std::string& source_node_id,
                                      const std::string& target_node_id,
                                      const std::string& source_output_key,
                                      const std::string& target_input_key) {
    const NodeConnection wanted{source_node_id, target_node_id, source_output_key,
                                target_input_key};
    auto it = std::find(connections.begin(), connections.end(), wanted);
    if (it == connections.end()) return false;
    connections.erase(it);
    // Uses the arguments, not `it`, which the erase above has invalidated.
    if (auto* target = nodes.find(target_node_id))
        forget_input(**target, target_input_key, source_node_id, source_output_key);
    touch();
    return true;
}

}  // namespace ombrel::workflow
