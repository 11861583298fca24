// Registration, look-ups, listings and search of the node registry.
#include "tulmex_ombrel/nodes/registry.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/support/error.hpp"

namespace ombrel::nodes {

// Holds the registered node types in two ordered maps: nodes_ has the classes and metadata of each
// type, groups_ the type names of each group. register_node and unregister_node change both maps
// together, so a registered type stands in exactly one group list; the other methods only read.
// Look-ups of a single type go through info_or_throw, and listings and searches start from
// list_nodes and describe each hit with get_public_node_info. No lock is taken, so changes must
// not overlap with reads.
NodeRegistry::NodeRegistry() {
    // Entering the groups up front fixes their order regardless of which is used first, and lets
    // list_nodes call at for a group that has no nodes.
    for (NodeGroup g : all_node_groups()) groups_.insert_or_assign(g, {});
}

void NodeRegistry::register_node(const std::string& node_type, NodeClassPtr node_class,
                                 record::RecordTypePtr config_class, NodeMetadata metadata) {
    if (nodes_.contains(node_type))
        throw ValueError("Node type '" + node_type + "' is already registered");
    if (!node_class || !node_class->info ||
        !node_class->info->is_subclass_of(WorkflowNode::base_class_info()))
        throw TypeError("node_class must be a subclass of WorkflowNode");
    if (!config_class || !config_class->is_subclass_of(*node_config_type()))
        throw TypeError("config_class must be a subclass of NodeConfig");
    // The group is copied out first because metadata is moved into the entry on the next
    // statement.
    const NodeGroup group = metadata.group;
    nodes_.insert_or_assign(
        node_type, NodeInfo{std::move(node_class), std::move(config_class), std::move(metadata)});
    groups_[group].push_back(node_type);
}

void NodeRegistry::unregister_node(const std::string& node_type) {
    const NodeInfo* info = nodes_.find(node_type);
    if (!info) throw ValueError("Node type '" + node_type + "' is not registered");
    // info points into nodes_, so the group list has to be cleaned before the entry is erased. The
    // removal keeps the order of the remaining names.
    auto& members = groups_[info->metadata.group];
    members.erase(std::remove(members.begin(), members.end(), node_type), members.end());
    nodes_.erase(node_type);
}

// The reference leads into nodes_ and ends with the entry, so callers must not keep it across
// unregister_node.
const NodeInfo& NodeRegistry::info_or_throw(const std::string& node_type) const {
    const NodeInfo* info = nodes_.find(node_type);
    if (!info) throw ValueError("Unknown node type: " + node_type);
    return *info;
}

const NodeClassPtr& NodeRegistry::get_node_class(const std::string& node_type) const {
    return info_or_throw(node_type).node_class;
}

const record::RecordTypePtr& NodeRegistry::get_config_class(const std::string& node_type) const {
    return info_or_throw(node_type).config_class;
}

const NodeInfo& NodeRegistry::get_node_info(const std::string& node_type) const {
    return info_or_throw(node_type);
}

std::vector<std::string> NodeRegistry::list_nodes(std::optional<NodeGroup> group) const {
    if (group) return groups_.at(*group);
    return nodes_.keys();
}

std::vector<NodeGroup> NodeRegistry::list_groups() const {
    return {all_node_groups().begin(), all_node_groups().end()};
}

OrderedMap<NodeGroup, std::vector<std::string>> NodeRegistry::get_nodes_by_group() const {
    return groups_;
}

std::vector<NodeRegistryInfo> NodeRegistry::list_public_nodes(
    std::optional<NodeGroup> group) const {
    std::vector<NodeRegistryInfo> out;
    for (const std::string& node_type : list_nodes(group))
        out.push_back(get_public_node_info(node_type));
    return out;
}

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // The cast matters for bytes above 127, as in UTF-8 text: tolower is undefined for negative
    // values other than EOF, which a signed char could produce.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool matches_query(const NodeMetadata& m, const std::string& lowered_query) {
    for (const std::string* text : {&m.name, &m.description, &m.node_type})
        if (ascii_lower(*text).find(lowered_query) != std::string::npos) return true;
    return false;
}

// One shared tag is enough: asking for {"a", "b"} finds a type tagged only "b". An empty list
// would match nothing, which is why search_nodes skips this test when no tags are given.
bool matches_tags(const NodeMetadata& m, const std::vector<std::string>& tags) {
    for (const std::string& tag : tags)
        if (std::find(m.tags.begin(), m.tags.end(), tag) != m.tags.end()) return true;
    return false;
}

}  // namespace

std::vector<NodeRegistryInfo> NodeRegistry::search_nodes(
    const std::optional<std::string>& query, std::optional<NodeGroup> group,
    const std::optional<std::vector<std::string>>& tags) const {
    const bool by_query = query && !query->empty();
    const bool by_tags = tags && !tags->empty();
    const std::string lowered = by_query ? ascii_lower(*query) : std::string();
    std::vector<NodeRegistryInfo> out;
    for (const std::string& node_type : list_nodes(group)) {
        const NodeMetadata& m = nodes_.at(node_type).metadata;
        // A type must pass both filters. They read only stored metadata and run before
        // get_public_node_info, so no throwaway node is made for a type that is filtered out.
        if (by_query && !matches_query(m, lowered)) continue;
        if (by_tags && !matches_tags(m, *tags)) continue;
        out.push_back(get_public_node_info(node_type));
    }
    return out;
}

// The list was stored when the class was described, so no node is created to answer. The reference
// belongs to the registered class.
const std::vector<NodeEndpointDefinition>& NodeRegistry::get_custom_endpoints(
    const std::string& node_type) const {
    return info_or_throw(node_type).node_class->endpoints;
}

bool NodeRegistry::has_custom_endpoints(const std::string& node_type) const {
    return !get_custom_endpoints(node_type).empty();
}

std::vector<std::string> NodeRegistry::list_nodes_with_custom_endpoints() const {
    std::vector<std::string> out;
    for (const auto& [node_type, info] : nodes_)
        if (!info.node_class->endpoints.empty()) out.push_back(node_type);
    return out;
}

std::string NodeRegistry::node_type_of(const WorkflowNode& node) const {
    // Registration order decides between related classes: if a base class was registered before a
    // class derived from it, a node of the derived class is reported under the base's type.
    for (const auto& [node_type, info] : nodes_)
        if (is_instance_of(node, *info.node_class)) return node_type;
    return "unknown";
}

NodeRegistry& get_node_registry() {
    // The language makes this initialisation happen once even if several threads call first. That
    // covers only the creation, not later use of the registry.
    static NodeRegistry* registry = new NodeRegistry;
    return *registry;
}

std::string node_type_of(const WorkflowNode& node) {
    return get_node_registry().node_type_of(node);
}

}  // namespace ombrel::nodes
