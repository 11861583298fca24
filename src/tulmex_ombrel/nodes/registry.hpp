#pragma once
// The catalog of node types: which classes make a node of a type, the public description of
// each type (declared types as text, configuration schemas), their extension operations and
// their groups. One registry per process (get_node_registry), filled by plug-in discovery at
// start-up and only read afterwards; it takes no lock.
#include <array>
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record/record.hpp"
#include "platform/support/enum_names.hpp"
#include "platform/support/ordered_map.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/types.hpp"

namespace ombrel::nodes {

enum class NodeGroup { INPUT, FILTERING, PROCESSING, SURROGATE, OUTPUT, ANALYSIS };
// In enumeration order, which is the catalog's order of groups.
inline constexpr auto node_group_names = support::enum_names<NodeGroup>({
    {NodeGroup::INPUT, "Input"},
    {NodeGroup::FILTERING, "Filtering"},
    {NodeGroup::PROCESSING, "Processing"},
    {NodeGroup::SURROGATE, "Surrogate"},
    {NodeGroup::OUTPUT, "Output"},
    {NodeGroup::ANALYSIS, "Analysis"},
});

inline std::string_view to_string(NodeGroup group) {
    return node_group_names.name(group);
}
// The group of exactly that value (case-sensitive); nothing otherwise.
inline std::optional<NodeGroup> parse_node_group(std::string_view value) {
    return node_group_names.parse(value);
}
// The six groups in enumeration order.
const std::array<NodeGroup, 6>& all_node_groups();
// The enumeration as the record facility publishes it ("NodeGroup").
const record::EnumTypePtr& node_group_enum();

// What a plug-in exports to describe its node type.
struct NodeMetadata {
    std::string node_type;
    std::string name;
    std::string description;
    NodeGroup group = NodeGroup::PROCESSING;
    std::string version = "1.0.0";
    std::vector<std::string> tags;

    // Reads {node_type, name, description, group, version?, tags?}. A null or absent `tags`
    // is the empty list. Unknown members are ignored. Throws ValueError naming the first
    // member that is missing or of the wrong type, or a group that is not one of the six values.
    static NodeMetadata from_json(const boost::json::value& json);
    boost::json::object to_json() const;  // members in declaration order, group as its value
};

struct NodeInfo {
    NodeClassPtr node_class;
    record::RecordTypePtr config_class;
    NodeMetadata metadata;
};

// The public description of one node type; its JSON form has the members in field order.
struct NodeRegistryInfo {
    std::string node_type;
    std::string name;
    std::string description;
    NodeGroup group = NodeGroup::PROCESSING;
    std::string version;
    std::vector<std::string> tags;
    OrderedMap<std::string, std::string> input_schema;   // key -> type text
    OrderedMap<std::string, std::string> output_schema;  // key -> type text
    boost::json::object base_config_schema;
    boost::json::object node_config_schema;

    boost::json::object to_json() const;
    // The record type with the published field descriptions, for the API documentation.
    static const record::RecordTypePtr& record_type();
};

// "DataSet", "list[DataSet]", "list", "dict[str, int]", "Union[DataSet, NoneType]", "Any".
std::string type_text(const TypeDescriptor& type);

class NodeRegistry {
  public:
    NodeRegistry();

    // Refuses, in this order and without changing anything: a registered node type
    // (ValueError "Node type '<t>' is already registered"), a node class that is not
    // WorkflowNode or derived from it (TypeError "node_class must be a subclass of
    // WorkflowNode"), a config class not derived from NodeConfig (TypeError "config_class must
    // be a subclass of NodeConfig"). Null pointers count as wrong classes.
    void register_node(const std::string& node_type, NodeClassPtr node_class,
                       record::RecordTypePtr config_class, NodeMetadata metadata);
    // ValueError "Node type '<t>' is not registered".
    void unregister_node(const std::string& node_type);

    bool contains(const std::string& node_type) const { return nodes_.contains(node_type); }
    std::size_t size() const { return nodes_.size(); }

    // Each lookup throws ValueError "Unknown node type: <t>".
    const NodeClassPtr& get_node_class(const std::string& node_type) const;
    const record::RecordTypePtr& get_config_class(const std::string& node_type) const;
    const NodeInfo& get_node_info(const std::string& node_type) const;

    // Registration order; with a group, a copy of that group's list.
    std::vector<std::string> list_nodes(std::optional<NodeGroup> group = std::nullopt) const;
    std::vector<NodeGroup> list_groups() const;
    // All six groups in enumeration order, empty ones included.
    OrderedMap<NodeGroup, std::vector<std::string>> get_nodes_by_group() const;

    // Built afresh on every call, with a throwaway configuration and node: a type whose
    // throwaway cannot be made has empty input/output maps, a config type whose schema cannot be
    // generated empty config schemas. Throws only "Unknown node type: <t>".
    NodeRegistryInfo get_public_node_info(const std::string& node_type) const;
    // The output types of a throwaway node as get_public_node_info makes it; empty when none
    // can be made. Throws only "Unknown node type: <t>".
    Schema declared_output_schema(const std::string& node_type) const;
    std::vector<NodeRegistryInfo> list_public_nodes(
        std::optional<NodeGroup> group = std::nullopt) const;
    // An absent or empty query matches all; otherwise a case-insensitive (ASCII) substring of
    // the name, description or node type. Absent or empty tags match all; otherwise one tag must
    // equal one of the type's tags exactly.
    std::vector<NodeRegistryInfo> search_nodes(
        const std::optional<std::string>& query = std::nullopt,
        std::optional<NodeGroup> group = std::nullopt,
        const std::optional<std::vector<std::string>>& tags = std::nullopt) const;

    // The node class's endpoint list (asked of the class). "Unknown node type: <t>".
    bool has_custom_endpoints(const std::string& node_type) const;
    const std::vector<NodeEndpointDefinition>& get_custom_endpoints(
        const std::string& node_type) const;
    std::vector<std::string> list_nodes_with_custom_endpoints() const;

    // The first registered node type whose class the node is an instance of, else "unknown".
    std::string node_type_of(const WorkflowNode& node) const;

  private:
    const NodeInfo& info_or_throw(const std::string& node_type) const;

    OrderedMap<std::string, NodeInfo> nodes_;
    OrderedMap<NodeGroup, std::vector<std::string>> groups_;
};

// The process-wide registry: empty until discovery fills it; never destroyed, since node
// classes in it point into plug-in code that stays loaded until the process ends.
NodeRegistry& get_node_registry();

// node_type_of on the process-wide registry.
std::string node_type_of(const WorkflowNode& node);

}  // namespace ombrel::nodes
