#pragma once
// A workflow: nodes, the edges between them, and the state of its last run.
//
// Every edge is held twice, in `connections` and as a recorded input on its target node; the
// editing operations keep the two in step, so edit through them rather than the fields. The
// graph takes no lock: its synchronous operations never interleave with other work on the
// event loop. Runs (execute, execute_node) suspend, and the graph may be edited meanwhile;
// graph.cpp holds the editing operations, graph_order.cpp the ordering, execution.cpp the runs.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/support/clock.hpp"
#include "platform/support/enum_names.hpp"
#include "platform/support/error.hpp"
#include "platform/support/ordered_map.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/workflow/connection_validator.hpp"
#include "tulmex_ombrel/workflow/node_connection.hpp"
#include "tulmex_ombrel/workflow/workflow_metadata.hpp"

namespace ombrel::workflow {

enum class WorkflowStatus { PENDING, RUNNING, COMPLETED, FAILED, PAUSED };
inline constexpr auto workflow_status_names = support::enum_names<WorkflowStatus>({
    {WorkflowStatus::PENDING, "pending"},
    {WorkflowStatus::RUNNING, "running"},
    {WorkflowStatus::COMPLETED, "completed"},
    {WorkflowStatus::FAILED, "failed"},
    {WorkflowStatus::PAUSED, "paused"},
});
inline std::string_view to_string(WorkflowStatus status) {
    return workflow_status_names.name(status);
}

// The validator refused an edge: "Connection validation failed: <messages joined by '; '>".
class ConnectionValidationFailed : public ValueError {
  public:
    using ValueError::ValueError;
};

// Owned by shared pointer (the stores hold it so): a concurrent run keeps the graph alive
// until its last task has ended, also after the run itself has failed.
class WorkflowGraph : public std::enable_shared_from_this<WorkflowGraph> {
  public:
    WorkflowGraph(std::string workflow_id, WorkflowMetadata metadata);
    WorkflowGraph(const WorkflowGraph&) = delete;
    WorkflowGraph& operator=(const WorkflowGraph&) = delete;

    // --- editing (every error a ValueError with the message quoted) ---

    // "Node with ID '<id>' already exists". Sets the node's workflow_id to this graph's.
    void add_node(std::shared_ptr<nodes::WorkflowNode> node);
    // Drops the node, every edge at it and the recorded inputs it fed; false when absent.
    bool remove_node(const std::string& node_id);
    // "Source node '<id>' not found", "Target node '<id>' not found", "Connection already
    // exists"; ConnectionValidationFailed when the validator refuses the edge. Returns the
    // validation result (it may hold info-level issues), nothing when `validate` is false.
    std::optional<ConnectionValidationResult> add_connection(const NodeConnection& connection,
                                                             bool validate = true);
    // The validator's verdict on the edge; fails only for an unknown node (messages as above).
    ConnectionValidationResult validate_connection_preview(const NodeConnection& connection) const;
    // The edges that could leave the node (records of ConnectionValidator), all other nodes as
    // targets in node order. "Source node '<id>' not found"; schema failures pass through.
    std::vector<boost::json::object> get_compatible_connections(
        const std::string& source_node_id) const;
    // Removes the first edge with these four fields and its recorded input; false when none.
    bool remove_connection(const std::string& source_node_id, const std::string& target_node_id,
                           const std::string& source_output_key = "output",
                           const std::string& target_input_key = "dataset");

    // --- structure (graph_order.cpp) ---

    // Every node the given one can be reached from (dependencies) or that it reaches
    // (dependents); ends on cycles, where the node itself may be included.
    std::set<std::string> get_dependencies(const std::string& node_id) const;
    std::set<std::string> get_dependents(const std::string& node_id) const;
    // True when the edges form no cycle.
    bool validate_dag() const;
    // Node ids in run order (Kahn's algorithm, ties in node order), cached until the next edit.
    // "Workflow contains cycles and cannot be executed". Time O(nodes + edges).
    std::vector<std::string> get_execution_order();

    // --- runs (execution.cpp) ---

    // Runs one node: gathers its inputs from its sources' outputs (running first, recursively,
    // a source that is neither completed nor cached), checks them and executes the node.
    // "Node '<id>' not found", "Source node '<id>' has no output key '<key>'", "Input '<key>'
    // expects a single value but <n> connections exist", the node's own errors, and
    // "Cycle detected while gathering inputs for node '<id>'" when the recursion comes back
    // to a node it is still gathering for.
    boost::asio::awaitable<nodes::OutputsPtr> execute_node(std::string node_id);
    // Runs the whole workflow, concurrently (one task per node) or in order, with the workflow
    // events; returns the execution summary or rethrows the error that ended the run.
    // A concurrent run needs the graph held by a shared pointer (tasks that go on after a
    // failure keep it alive); otherwise it fails with a ValueError. Each task's waits are fixed
    // when the run starts, from the recorded inputs as they stand then: an edge added while the
    // run is suspended never makes a task wait, and is gathered as execute_node does.
    boost::asio::awaitable<boost::json::object> execute(bool parallel = true);
    // {workflow_id, status, error_message, total_execution_time, start_time, end_time,
    // node_count, connection_count, nodes: {id: status info}}, at any time.
    boost::json::object get_execution_summary() const;

    // --- state ---
    std::string workflow_id;
    WorkflowMetadata metadata;
    OrderedMap<std::string, std::shared_ptr<nodes::WorkflowNode>> nodes;
    std::vector<NodeConnection> connections;
    WorkflowStatus status = WorkflowStatus::PENDING;
    std::optional<std::vector<std::string>> execution_order;  // nothing: compute again
    std::optional<std::string> error_message;
    std::optional<Timestamp> start_time;
    std::optional<Timestamp> end_time;
    ConnectionValidator connection_validator;
    // Awaited when a run starts, after each node of a run has finished (completed, cached or
    // failed) and when the run ends (before its last event), so the graph's keeper can save how
    // far the run has got. When it throws, the run cannot be kept and ends: a node that had
    // finished is failed with the error's message, and the run fails with the error (a failure
    // already under way keeps its own error). Empty: nothing is called. It is called anew for
    // each report, so make it a plain function that returns the coroutine of a free function
    // taking its arguments by value: a lambda coroutine's captures would be gone if the member
    // is replaced meanwhile.
    std::function<boost::asio::awaitable<void>()> on_progress;

  private:
    struct Gathering;
    boost::asio::awaitable<nodes::OutputsPtr> execute_node_within(std::string node_id,
                                                                  std::shared_ptr<Gathering> path);
    boost::asio::awaitable<void> run_concurrently(std::vector<std::string> order);
    void touch();  // the order must be computed again; updated_at moves
    boost::asio::awaitable<void> report_progress();
    boost::asio::awaitable<void> report_progress_or_not();  // its failure ignored
};

}  // namespace ombrel::workflow
