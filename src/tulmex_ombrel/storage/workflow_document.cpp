/*
 * Turns a workflow graph into JSON text with its output maps beside it, and rebuilds a graph from
 * such text. On the way out, node_entry describes one node by its cache keys and collects the maps
 * under those keys into the document. On the way back, node_from_entry makes the node through the
 * registry, fetches its outputs by key from the caller's function and settles a status that a
 * stopped run left behind. The field names are the contract between the two directions: readers
 * use at(), which throws when a name is missing, so a new field needs a plan for documents saved
 * without it.
 */
#include "tulmex_ombrel/storage/workflow_document.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <set>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"
#include "tulmex_ombrel/storage/value_codec.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::storage {

namespace {

namespace bj = boost::json;
using nodes::NodeStatus;
using nodes::WorkflowNode;
using workflow::WorkflowGraph;
using workflow::WorkflowStatus;

// Bumped when the document's layout changes in a way older readers cannot follow.
constexpr std::int64_t LAYOUT = 1;

// An unset time becomes JSON null, and time_of turns null back into an unset one. The number is
// the raw tick count, read back as microseconds.
bj::value time_value(const std::optional<Timestamp>& t) {
    return t ? bj::value(t->time_since_epoch().count()) : bj::value();
}

std::optional<Timestamp> time_of(const bj::value& v) {
    if (v.is_null()) return std::nullopt;
    return Timestamp(std::chrono::microseconds(v.as_int64()));
}

bj::value text_value(const std::optional<std::string>& text) {
    return text ? bj::value(*text) : bj::value();
}

std::optional<std::string> text_of(const bj::value& v) {
    if (v.is_null()) return std::nullopt;
    return std::string(v.as_string());
}

// Searches by the names that to_string gives, so the spelling of a status is kept in one place for
// writing and reading.
template <class Status, std::size_t N>
Status parse_status(std::string_view text, const Status (&all)[N]) {
    for (Status s : all)
        if (to_string(s) == text) return s;
    throw ValueError("Stored status '" + std::string(text) + "' is unknown");
}

// A status missing from this list, or from the one below, can still be saved but is refused when
// the document is read.
constexpr NodeStatus NODE_STATUSES[] = {NodeStatus::PENDING, NodeStatus::RUNNING,
                                        NodeStatus::COMPLETED, NodeStatus::FAILED,
                                        NodeStatus::CACHED};
constexpr WorkflowStatus WORKFLOW_STATUSES[] = {WorkflowStatus::PENDING, WorkflowStatus::RUNNING,
                                                WorkflowStatus::COMPLETED, WorkflowStatus::FAILED,
                                                WorkflowStatus::PAUSED};

// Besides returning the entry, this adds to doc.outputs. The caller passes one seen set for all
// nodes, so a key cached by two nodes is listed in both entries while its map is collected once,
// from the node met first.
bj::object node_entry(const WorkflowNode& node, WorkflowDocument& doc,
                      std::set<std::string>& seen) {
    bj::array cache;
    bj::value current;
    for (const auto& [key, outputs] : node.cache) {
        // A map that is null or has no stored form leaves no key behind, so a key in the document
        // has its map in doc.outputs.
        if (!outputs || !has_stored_form(*outputs)) continue;
        cache.emplace_back(key);
        // Compares pointers, not contents: the current outputs are recognised as the very map held
        // in the cache. If they are not there, or were skipped above, the entry's outputs stay
        // null and the node comes back without any.
        if (outputs == node.outputs) current = key;
        if (seen.insert(key).second) doc.outputs.emplace_back(key, outputs);
    }
    bj::object inputs;
    for (const auto& [key, list] : node.inputs) {
        bj::array sources;
        for (const auto& input : list) sources.emplace_back(input.to_json());
        inputs[key] = std::move(sources);
    }
    bj::object entry;
    entry["node_id"] = node.node_id;
    entry["node_type"] = nodes::node_type_of(node);
    entry["config"] = node.config.to_json();
    entry["status"] = to_string(node.status);
    entry["error_message"] = text_value(node.error_message);
    entry["execution_time"] = node.execution_time ? bj::value(*node.execution_time) : bj::value();
    entry["inputs"] = std::move(inputs);
    entry["outputs"] = std::move(current);
    entry["cache"] = std::move(cache);
    return entry;
}

// Makes the node from its type and configuration first, then restores the saved state on top. The
// status is settled last because it depends on whether the current outputs could be found.
std::shared_ptr<WorkflowNode> node_from_entry(
    const bj::object& entry, bool run_live, bool run_cut_short,
    const std::function<nodes::OutputsPtr(const std::string&)>& stored) {
    const std::string node_id(entry.at("node_id").as_string());
    const std::string node_type(entry.at("node_type").as_string());
    const auto& registry = nodes::get_node_registry();
    // Asked before the lookups below so that the error can name both the node and its type.
    if (!registry.contains(node_type))
        throw ValueError("Stored node '" + node_id + "' is of type '" + node_type +
                         "', which no loaded plug-in provides");
    record::Record config = registry.get_config_class(node_type)->validate(entry.at("config"));
    auto node = std::shared_ptr<WorkflowNode>(
        registry.get_node_class(node_type)->create(node_id, std::move(config)));
    if (!node) throw ValueError("Node type '" + node_type + "' made no node");

    node->status = parse_status(entry.at("status").as_string(), NODE_STATUSES);
    node->error_message = text_of(entry.at("error_message"));
    // to_number also accepts a number that the parser read as an integer, which as_double would
    // refuse.
    if (const auto& t = entry.at("execution_time"); !t.is_null())
        node->execution_time = t.to_number<double>();
    for (const auto& [key, sources] : entry.at("inputs").as_object())
        for (const auto& source : sources.as_array())
            node->inputs[std::string(key)].push_back(
                {.source_node_id = std::string(source.at("source_node_id").as_string()),
                 .output_key = std::string(source.at("output_key").as_string())});
    for (const auto& key : entry.at("cache").as_array()) {
        const std::string cache_key(key.as_string());
        // A key whose outputs are no longer kept is dropped from the cache, and the rest still
        // load.
        if (auto outputs = stored(cache_key)) node->cache.insert_or_assign(cache_key, outputs);
    }
    // Points into the node's cache, so it is taken only once the cache is filled; a later insert
    // could leave it dangling.
    const nodes::OutputsPtr* current = nullptr;
    if (const auto& key = entry.at("outputs"); key.is_string())
        current = node->cache.find(std::string(key.as_string()));
    if (current) node->outputs = *current;
    // A running node fails even when the workflow itself was not running, as after a run of that
    // node alone. A pending node fails only when the whole run was cut short, because its turn
    // will not come. For example, a dead run with nodes completed, running and pending comes back
    // as completed (if its outputs are kept), failed and failed.
    if ((node->status == NodeStatus::RUNNING && !run_live) ||
        (run_cut_short && node->status == NodeStatus::PENDING)) {
        node->status = NodeStatus::FAILED;
        node->error_message = std::string(STOPPED_NODE_MESSAGE);
    } else if (!current &&
               (node->status == NodeStatus::COMPLETED || node->status == NodeStatus::CACHED)) {
        // Outputs that had no stored form (a plug-in's object) are gone: the node runs again.
        node->status = NodeStatus::PENDING;
        // The time measured the run whose outputs are gone.
        node->execution_time.reset();
    }
    return node;
}

}  // namespace

// Building the node entries also fills doc.outputs, so the document is complete only after that
// loop. The counts come from the graph, which spares a reader of the result from parsing the text
// for them.
WorkflowDocument workflow_document(const WorkflowGraph& graph) {
    WorkflowDocument doc;
    std::set<std::string> seen;
    bj::array tags;
    for (const auto& tag : graph.metadata.tags) tags.emplace_back(tag);
    bj::array node_entries;
    for (const auto& [id, node] : graph.nodes)
        node_entries.emplace_back(node_entry(*node, doc, seen));
    bj::array connections;
    for (const auto& c : graph.connections) connections.emplace_back(c.to_json());
    bj::object out;
    out["layout"] = LAYOUT;
    out["workflow_id"] = graph.workflow_id;
    out["name"] = graph.metadata.name;
    out["description"] = text_value(graph.metadata.description);
    out["tags"] = std::move(tags);
    out["created_at"] = time_value(graph.metadata.created_at);
    out["updated_at"] = time_value(graph.metadata.updated_at);
    out["status"] = to_string(graph.status);
    out["error_message"] = text_value(graph.error_message);
    out["start_time"] = time_value(graph.start_time);
    out["end_time"] = time_value(graph.end_time);
    out["nodes"] = std::move(node_entries);
    out["connections"] = std::move(connections);
    doc.text = bj::serialize(out);
    doc.node_count = static_cast<std::int64_t>(graph.nodes.size());
    doc.connection_count = static_cast<std::int64_t>(graph.connections.size());
    return doc;
}

// Looking at the cache lists is enough: node_entry takes a node's current key from the same loop
// that fills its list. Keys come back in the order they first appear.
std::vector<std::string> output_keys_of(std::string_view document) {
    std::vector<std::string> keys;
    std::set<std::string> seen;
    const bj::value doc = bj::parse(document);
    for (const auto& entry : doc.at("nodes").as_array())
        for (const auto& key : entry.at("cache").as_array())
            if (seen.emplace(key.as_string()).second) keys.emplace_back(key.as_string());
    return keys;
}

// The nodes are checked too, because one can be running while the workflow's own status says
// otherwise.
bool run_under_way(const WorkflowGraph& graph) {
    if (graph.status == WorkflowStatus::RUNNING) return true;
    for (const auto& [id, node] : graph.nodes)
        if (node->status == NodeStatus::RUNNING) return true;
    return false;
}

std::shared_ptr<WorkflowGraph> workflow_from_document(
    std::string_view document, const std::function<nodes::OutputsPtr(const std::string&)>& stored,
    bool run_live) {
    bj::value parsed;
    try {
        parsed = bj::parse(document);
    } catch (const std::exception& e) {
        throw ValueError(std::string("Stored workflow cannot be read: ") + e.what());
    }
    const bj::object& doc = parsed.as_object();
    // Refuses only layouts above its own: with LAYOUT at 1, a document marked 2 stops here.
    // Raising LAYOUT therefore means that the code below must still read the older ones.
    if (doc.at("layout").as_int64() > LAYOUT)
        throw ValueError("Stored workflow was written by a newer build");
    workflow::WorkflowMetadata metadata{.name = std::string(doc.at("name").as_string())};
    metadata.description = text_of(doc.at("description"));
    for (const auto& tag : doc.at("tags").as_array()) metadata.tags.emplace_back(tag.as_string());
    metadata.created_at = *time_of(doc.at("created_at"));
    metadata.updated_at = *time_of(doc.at("updated_at"));
    auto graph = std::make_shared<WorkflowGraph>(std::string(doc.at("workflow_id").as_string()),
                                                 std::move(metadata));
    graph->status = parse_status(doc.at("status").as_string(), WORKFLOW_STATUSES);
    graph->error_message = text_of(doc.at("error_message"));
    graph->start_time = time_of(doc.at("start_time"));
    graph->end_time = time_of(doc.at("end_time"));
    // Worked out before the nodes are read, since each of them needs it, and kept apart because
    // the graph's status is overwritten at the end.
    const bool run_cut_short = graph->status == WorkflowStatus::RUNNING && !run_live;
    for (const auto& entry : doc.at("nodes").as_array()) {
        auto node = node_from_entry(entry.as_object(), run_live, run_cut_short, stored);
        // The node entries do not hold the workflow's id, so it is set from the graph.
        node->workflow_id = graph->workflow_id;
        // Copied out first because the call below moves the node pointer away, and reading the id
        // through it in the same call could come too late.
        const std::string id = node->node_id;
        graph->nodes.insert_or_assign(id, std::move(node));
    }
    for (const auto& c : doc.at("connections").as_array())
        graph->connections.push_back(workflow::NodeConnection::from_json(c));
    // Replaces whatever error was saved. The end time stays as stored, so it is unset if the run
    // had not recorded one.
    if (run_cut_short) {
        graph->status = WorkflowStatus::FAILED;
        graph->error_message = std::string(STOPPED_RUN_MESSAGE);
    }
    return graph;
}

}  // namespace ombrel::storage
