#pragma once
// Writing a node plug-in.
//
// A plug-in is a directory <root>/<category>/<plugin>/ holding
//   metadata.json   {"METADATA": {"node_type": "...", "name": "...", "description": "...",
//                                 "group": "Processing", "version": "1.0.0", "tags": [...]}}
//   node.so         a shared library built against these headers (ombrel_add_node_plugin of
//                   cmake/OmbrelPlugin.cmake builds and lays it out), which ends with one
//                   OMBREL_PLUGIN(...) block listing the classes it defines:
//
//   class ThresholdNode : public ombrel::nodes::WorkflowNode {
//     public:
//       OMBREL_NODE_CLASS(ThresholdNode)
//       using WorkflowNode::WorkflowNode;  // (node_id, config)
//       ... execute_impl, get_input_schema, get_output_schema ...
//       // optional: static std::vector<NodeEndpointDefinition> get_custom_endpoints();
//   };
//   const ombrel::record::RecordTypePtr& threshold_config() {
//       static const auto type = ombrel::nodes::derive_config_type({.name = "ThresholdConfig",
//           .fields = {{.name = "threshold", .type = ombrel::record::number_t(),
//                       .default_value = 0.5}}});
//       return type;
//   }
//   OMBREL_PLUGIN(ombrel::nodes::plugin::node_class<ThresholdNode>(),
//                 ombrel::nodes::plugin::config_type(threshold_config()))
//
// The classes are made when discovery asks for them, never while the library is being loaded:
// a static initialiser that throws inside dlopen cannot be contained, so keep them lazy as
// above. An error thrown while the list is built is contained to the plug-in directory.
// Discovery takes, among the listed classes in code-point order of their names, the last one
// derived from WorkflowNode and the last configuration type derived from NodeConfig.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/record/record.hpp"
#include "platform/support/class_info.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::nodes {

// Raised whenever a change to the node contract (node_base.hpp, value.hpp, types.hpp,
// record.hpp, the models) breaks plug-ins built before it. Units of another version are refused.
inline constexpr std::uint32_t PLUGIN_ABI_VERSION = 1;

enum class PluginClassKind : std::uint32_t { NODE_CLASS, CONFIG_TYPE, OTHER };

// One class a node unit defines.
struct PluginClass {
    std::string name;
    PluginClassKind kind = PluginClassKind::OTHER;
    NodeClassPtr node_class;                // NODE_CLASS
    record::RecordTypePtr config_type;      // CONFIG_TYPE
    const ClassInfo* class_info = nullptr;  // OTHER, when it is a value class
};
using PluginClassList = std::vector<PluginClass>;

}  // namespace ombrel::nodes

extern "C" {
// What the entry returns. `abi_version` stays the first member in every version, so a unit
// built for another version is recognised before anything else of it is used.
struct OmbrelPluginEntry {
    std::uint32_t abi_version;
    // Fills the list of classes; called only when abi_version matches.
    void (*define_classes)(ombrel::nodes::PluginClassList& classes);
};
}

// The one symbol a node unit exports.
#define OMBREL_PLUGIN_ENTRY_SYMBOL "ombrel_plugin_entry"
using OmbrelPluginEntryFn = const OmbrelPluginEntry* (*)();

namespace ombrel::nodes::plugin {

template <class Node>
PluginClass node_class() {
    static_assert(std::is_base_of_v<WorkflowNode, Node>, "a node class derives from WorkflowNode");
    static_assert(std::is_constructible_v<Node, std::string, record::Record>,
                  "a node class is constructed from (node_id, config)");
    auto cls = std::make_shared<NodeClass>();
    cls->info = &Node::static_class_info();
    cls->create = [](std::string node_id, record::Record config) -> std::unique_ptr<WorkflowNode> {
        return std::make_unique<Node>(std::move(node_id), std::move(config));
    };
    if constexpr (requires { Node::get_custom_endpoints(); })
        cls->endpoints = Node::get_custom_endpoints();
    PluginClass out;
    out.name = cls->info->name();
    out.kind = PluginClassKind::NODE_CLASS;
    out.node_class = std::move(cls);
    return out;
}

inline PluginClass config_type(record::RecordTypePtr type) {
    PluginClass out;
    out.name = type ? type->name() : std::string();
    out.kind = PluginClassKind::CONFIG_TYPE;
    out.config_type = std::move(type);
    return out;
}

// A class the unit defines besides its node class and configuration (a value class, a
// metadata record type). Discovery passes it over; listing it documents the unit.
inline PluginClass other_class(const ClassInfo& info) {
    PluginClass out;
    out.name = info.name();
    out.class_info = &info;
    return out;
}
inline PluginClass other_class(const record::RecordTypePtr& type) {
    PluginClass out;
    out.name = type ? type->name() : std::string();
    return out;
}

}  // namespace ombrel::nodes::plugin

// Inside a node class: its ClassInfo, derived from WorkflowNode or from another node class.
#define OMBREL_NODE_CLASS(Name) OMBREL_NODE_SUBCLASS(Name, ::ombrel::nodes::WorkflowNode)
#define OMBREL_NODE_SUBCLASS(Name, BaseNode)                                            \
    static const ::ombrel::ClassInfo& static_class_info() {                             \
        static const ::ombrel::ClassInfo info(#Name, {&BaseNode::static_class_info()}); \
        return info;                                                                    \
    }                                                                                   \
    const ::ombrel::ClassInfo& class_info() const override {                            \
        return static_class_info();                                                     \
    }

// The unit's entry, listing the classes it defines (PluginClass expressions).
#define OMBREL_PLUGIN(...)                                                               \
    extern "C" __attribute__((visibility("default"))) const OmbrelPluginEntry*           \
    ombrel_plugin_entry() {                                                              \
        static const OmbrelPluginEntry entry{                                            \
            ::ombrel::nodes::PLUGIN_ABI_VERSION,                                         \
            [](::ombrel::nodes::PluginClassList& classes) { classes = {__VA_ARGS__}; }}; \
        return &entry;                                                                   \
    }
