// The node's state and its plain operations: edges, cache access, status information.
#include "tulmex_ombrel/nodes/node_base.hpp"

#include <utility>

#include "platform/support/error.hpp"

namespace ombrel::nodes {

namespace bj = boost::json;

// Implements the parts of a node that run without suspending: building its record types, recording
// incoming edges, reading and filling its cache, and reporting its state. A run in execute calls
// get_cached_output before the node type's step and set_cached_output after it, with one key for
// both. That key depends on get_cache_relevant_config, so what is erased there decides which
// configuration changes cause a recomputation.
bj::object NodeInput::to_json() const {
    return bj::object{{"source_node_id", source_node_id}, {"output_key", output_key}};
}

record::RecordTypePtr derive_config_type(record::RecordType::Definition definition) {
    definition.base = node_config_type();
    return record::RecordType::make(std::move(definition));
}

record::RecordTypePtr derive_metadata_type(record::RecordType::Definition definition) {
    // A base that already derives from the metadata base is kept, which allows multi-level
    // metadata types. A missing or unrelated base is replaced without an error.
    if (!definition.base || !definition.base->is_subclass_of(*node_metadata_base_type()))
        definition.base = node_metadata_base_type();
    // Set after the caller's definition is taken, so a more lenient setting passed in has no
    // effect.
    definition.extra = record::Extra::forbid;
    return record::RecordType::make(std::move(definition));
}

// The parameters are moved into members of the same names, so the body must read this->config; the
// bare name would be the moved-from parameter. Outputs starts as an empty map rather than null, so
// it can be read before any run.
WorkflowNode::WorkflowNode(std::string node_id, record::Record config,
                           std::optional<std::string> workflow_id)
    : node_id(std::move(node_id)),
      config(std::move(config)),
      workflow_id(std::move(workflow_id)),
      outputs(std::make_shared<const OutputMap>()) {
    // Every later read of name and cache_enabled relies on this.
    if (!this->config.type() || !this->config.type()->is_subclass_of(*node_config_type()))
        throw TypeError("A node's config must be a record derived from NodeConfig");
}

WorkflowNode::~WorkflowNode() = default;

const ClassInfo& WorkflowNode::base_class_info() {
    static const ClassInfo info("WorkflowNode");
    return info;
}

std::optional<NodeOperation> WorkflowNode::find_operation(std::string_view) {
    return std::nullopt;
}

void WorkflowNode::add_input(const std::string& input_key, const std::string& source_node_id,
                             const std::string& output_key) {
    // Indexing creates the list for a key's first edge. One input key may hold several edges, kept
    // in the order added, as long as their source and output pairs differ.
    std::vector<NodeInput>& edges = inputs[input_key];
    for (const NodeInput& e : edges)
        if (e.source_node_id == source_node_id && e.output_key == output_key)
            throw ValueError("Connection from node '" + source_node_id + "' output '" + output_key +
                             "' to input '" + input_key + "' already exists");
    edges.push_back(NodeInput{source_node_id, output_key});
}

bj::object WorkflowNode::get_cache_relevant_config() const {
    // Works on a fresh JSON object, so the erasures leave the configuration itself alone. Renaming
    // a node or switching auto_execute therefore keeps its cache entries reachable.
    bj::object relevant = config.to_json();
    for (const char* base_field : {"name", "description", "cache_enabled", "auto_execute"})
        relevant.erase(base_field);
    return relevant;
}

OutputsPtr WorkflowNode::get_cached_output(const std::string& key) const {
    if (!config.get_bool("cache_enabled")) return nullptr;
    const OutputsPtr* hit = cache.find(key);
    // A miss and disabled caching both give null, which execute takes as the signal to run the
    // step.
    return hit ? *hit : nullptr;
}

void WorkflowNode::set_cached_output(const std::string& key, OutputsPtr outputs_to_cache) {
    if (!config.get_bool("cache_enabled")) return;
    // Storing under an existing key replaces that entry, so the cache grows only with distinct
    // keys.
    cache.insert_or_assign(key, std::move(outputs_to_cache));
}

bj::object WorkflowNode::get_status_info() const {
    bj::object info;
    info["node_id"] = node_id;
    info["name"] = config.get_string("name");
    info["status"] = to_string(status);
    info["error_message"] = error_message ? bj::value(*error_message) : bj::value(nullptr);
    info["execution_time"] = execution_time ? bj::value(*execution_time) : bj::value(nullptr);
    // Tells whether an output map with entries is held, not whether the last run succeeded: a
    // failed run leaves the earlier outputs in place, so this can be true beside a failed status.
    info["has_outputs"] = outputs && !outputs->empty();
    info["cache_enabled"] = config.get_bool("cache_enabled");
    info["cache_size"] = static_cast<std::int64_t>(cache.size());
    return info;
}

bool is_instance_of(const WorkflowNode& node, const NodeClass& cls) {
    // A class record without info matches no node.
    return cls.info && node.class_info().is_subclass_of(*cls.info);
}

}  // namespace ombrel::nodes
