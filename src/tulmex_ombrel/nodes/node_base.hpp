#pragma once
// The node contract: what every node type shares. A node type adds its configuration fields,
// its declared input and output types, its execution step and optional extension operations.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record/record.hpp"
#include "platform/support/class_info.hpp"
#include "platform/support/clock.hpp"
#include "platform/support/enum_names.hpp"
#include "platform/support/ordered_map.hpp"
#include "tulmex_ombrel/nodes/types.hpp"
#include "tulmex_ombrel/nodes/value.hpp"

namespace ombrel::workflow {
class WorkflowGraph;
}

namespace ombrel::nodes {

enum class NodeStatus { PENDING, RUNNING, COMPLETED, FAILED, CACHED };
inline constexpr auto node_status_names = support::enum_names<NodeStatus>({
    {NodeStatus::PENDING, "pending"},
    {NodeStatus::RUNNING, "running"},
    {NodeStatus::COMPLETED, "completed"},
    {NodeStatus::FAILED, "failed"},
    {NodeStatus::CACHED, "cached"},
});
inline std::string_view to_string(NodeStatus status) {
    return node_status_names.name(status);
}

// The aggregates give every member an initializer, so designated initializers may leave members
// out under -Wextra.

// One incoming edge, stored on the target node.
struct NodeInput {
    std::string source_node_id{};
    std::string output_key = "output";
    boost::json::object to_json() const;  // {"source_node_id", "output_key"}
};

// One output value of a run, with the typed metadata a node type may attach.
struct NodeOutput {
    Value data{};
    std::optional<record::Record> metadata{};  // a record derived from NodeMetadataBase
    Timestamp created_at = now();
};

using InputValues = OrderedMap<std::string, Value>;
using OutputMap = OrderedMap<std::string, NodeOutput>;
// The cache and `outputs` hold the same map; values are shared, never copied.
using OutputsPtr = std::shared_ptr<const OutputMap>;
using Schema = OrderedMap<std::string, TypeDescriptor>;

// NodeConfig: name, description, cache_enabled, auto_execute. Node types derive from it.
const record::RecordTypePtr& node_config_type();
// NodeMetadataBase: created_at; derived records refuse unknown members.
const record::RecordTypePtr& node_metadata_base_type();

// A node type's configuration record type: `definition.base` is set to NodeConfig, whose four
// fields come first. Throws what RecordType::make throws.
record::RecordTypePtr derive_config_type(record::RecordType::Definition definition);
// A typed metadata record type: derived from NodeMetadataBase (unless `definition.base` already is)
// and always refusing unknown members.
record::RecordTypePtr derive_metadata_type(record::RecordType::Definition definition);

// One extension operation of a node type, published as an HTTP route.
struct NodeEndpointDefinition {
    std::string path{};
    std::string method{};
    std::string handler_name{};
    record::RecordTypePtr response_model{};  // may be null
    record::RecordTypePtr request_model{};   // null: the route takes no body
    std::optional<std::string> summary{};
    std::optional<std::string> description{};
    std::vector<std::string> tags{};
};

class WorkflowNode;

// A named operation that serves an extension route. `body` is the parsed request record when
// the definition has a request model; `workflow` is passed only when `takes_workflow`.
struct NodeOperation {
    bool is_async = false;
    bool takes_workflow = false;
    std::function<boost::asio::awaitable<boost::json::value>(
        WorkflowNode& node, const record::Record* body, workflow::WorkflowGraph* workflow)>
        call{};
};

class WorkflowNode {
  public:
    // TypeError when `config` is not a record of NodeConfig or a type derived from it.
    WorkflowNode(std::string node_id, record::Record config,
                 std::optional<std::string> workflow_id = std::nullopt);
    virtual ~WorkflowNode();
    WorkflowNode(const WorkflowNode&) = delete;
    WorkflowNode& operator=(const WorkflowNode&) = delete;

    // "WorkflowNode"; every node class reports its own ClassInfo deriving from it.
    static const ClassInfo& base_class_info();
    // The same, under the name node classes use for their own (see OMBREL_NODE_CLASS).
    static const ClassInfo& static_class_info() { return base_class_info(); }
    virtual const ClassInfo& class_info() const = 0;

    // The node type's own step, its declared types, and what may be replaced.
    virtual boost::asio::awaitable<OutputMap> execute_impl(const InputValues& inputs) = 0;
    virtual Schema get_input_schema() const = 0;
    virtual Schema get_output_schema() const = 0;
    // The record form of the configuration without name, description, cache_enabled and
    // auto_execute.
    virtual boost::json::object get_cache_relevant_config() const;
    // True, or the first failure in declaration order of the input schema: ValueError
    // "Missing required input: <key>", TypeError "Input '<key>' expected type <t>, got <t>" /
    // "Input '<key>[<i>]' expected element type <t>, got <t>", or the TypeError of an instance
    // test that the declared type refuses (Any, unions, list elements of a generic type).
    virtual bool validate_inputs(const InputValues& inputs) const;
    // Optional cache clearing of the node type's own; false when the type has none.
    virtual bool clear_cache() { return false; }
    // The named operation of an extension route, or nothing when the class has none of that name.
    virtual std::optional<NodeOperation> find_operation(std::string_view handler_name);

    // Records an incoming edge. ValueError "Connection from node '<src>' output '<out>' to
    // input '<key>' already exists" for an edge that is already there.
    void add_input(const std::string& input_key, const std::string& source_node_id,
                   const std::string& output_key = "output");

    // SHA-256 (64 hex digits) of the canonical text of {node_type: class name, config:
    // get_cache_relevant_config(), input_hashes}. A data set input is hashed by content (MD5 of
    // its matrix bytes, read in place, "_" MD5 of [column_ids, name]); any other value by the MD5
    // of its canonical text, values JSON cannot hold written as strings of their text form.
    std::string get_cache_key(const InputValues& inputs) const;
    // Both do nothing while cache_enabled is false; the entries stay.
    OutputsPtr get_cached_output(const std::string& key) const;  // null on a miss
    void set_cached_output(const std::string& key, OutputsPtr outputs);

    // One run: RUNNING, then CACHED (the cached map itself), COMPLETED (the step's map, also
    // cached) or FAILED (error_message set, outputs kept, the error rethrown unchanged).
    // execution_time is set in each case. Status events go to get_event_manager() only while
    // workflow_id is present; their failures are swallowed.
    boost::asio::awaitable<OutputsPtr> execute(const InputValues& inputs);

    // node_id, name, status, error_message, execution_time, has_outputs, cache_enabled,
    // cache_size, in this order.
    boost::json::object get_status_info() const;

    // State.
    std::string node_id;
    record::Record config;
    std::optional<std::string> workflow_id;
    NodeStatus status = NodeStatus::PENDING;
    OrderedMap<std::string, std::vector<NodeInput>> inputs;
    OutputsPtr outputs;  // never null; empty map before the first success
    std::optional<std::string> error_message;
    std::optional<double> execution_time;
    OrderedMap<std::string, OutputsPtr> cache;
};

// What the registry knows of a node class: identity, factory and class-level endpoint list.
struct NodeClass {
    const ClassInfo* info = nullptr;
    std::function<std::unique_ptr<WorkflowNode>(std::string node_id, record::Record config)>
        create{};
    std::vector<NodeEndpointDefinition> endpoints{};  // get_custom_endpoints, asked of the class
};
using NodeClassPtr = std::shared_ptr<const NodeClass>;

// True when the node's class is `cls` or derives from it.
bool is_instance_of(const WorkflowNode& node, const NodeClass& cls);

}  // namespace ombrel::nodes
