// The public description of a node type. Its declared types are read from a throwaway node
// made with a throwaway configuration; each part guards itself, so a node type that cannot be
// instantiated this way is still listed, with empty parts.
#include <algorithm>
#include <memory>

#include "tulmex_ombrel/nodes/registry.hpp"

namespace ombrel::nodes {
namespace {

namespace bj = boost::json;

// Builds the description of a node type that clients see. get_public_node_info copies the
// registered metadata, then fill_declared_types asks a throwaway node for its input and output
// types, and fill_config_schemas splits the configuration schema into the part shared by all nodes
// and the part of this type. Plug-in code can fail in either step, so errors there are caught and
// leave the affected parts empty. Nothing is cached: each call makes a new node.
bj::object object_member(const bj::object& obj, const char* key) {
    const bj::value* v = obj.if_contains(key);
    return v && v->is_object() ? v->get_object() : bj::object();
}

bj::array array_member(const bj::object& obj, const char* key) {
    const bj::value* v = obj.if_contains(key);
    return v && v->is_array() ? v->get_array() : bj::array();
}

// The value a required field gets in the throwaway configuration, by its schema's `type`.
bj::value placeholder(const bj::value& property) {
    // A property without a `type`, such as one that holds only a reference, is treated as a
    // string. A `type` given as a list, such as ["integer", "null"], equals none of the names
    // below and also ends as the empty string.
    bj::value type = "string";
    if (property.is_object())
        if (const bj::value* t = property.get_object().if_contains("type")) type = *t;
    if (type == "integer") return std::int64_t{0};
    if (type == "number") return 0.0;
    if (type == "boolean") return false;
    if (type == "array") return bj::array();
    if (type == "object") return bj::object();
    return "";
}

OrderedMap<std::string, std::string> type_texts(const Schema& schema) {
    OrderedMap<std::string, std::string> out;
    for (const auto& [key, type] : schema) out.insert_or_assign(key, type_text(type));
    return out;
}

// A node of the type made with a throwaway configuration; nothing when none can be made.
std::unique_ptr<WorkflowNode> throwaway_node(const NodeInfo& info) {
    // The try spans schema generation, validation and the plug-in's own constructor. A failure in
    // any of them becomes a null node, which declared turns into an empty schema.
    try {
        const bj::object schema = info.config_class->json_schema();
        const bj::object properties = object_member(schema, "properties");
        // Because name is set beforehand, the loop below skips it; otherwise a required name would
        // get the empty string from placeholder.
        bj::object values{{"name", "dummy"}};
        for (const bj::value& field : array_member(schema, "required")) {
            if (!field.is_string() || values.contains(field.get_string())) continue;
            if (const bj::value* property = properties.if_contains(field.get_string()))
                values[field.get_string()] = placeholder(*property);
        }
        // Placeholders follow only the declared type, not limits on the value. If validate refuses
        // one, say 0 for a field that must be positive, the type ends up with no throwaway node.
        record::Record config = info.config_class->validate(values);
        return info.node_class->create ? info.node_class->create("dummy", std::move(config))
                                       : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// The node's declared schema, empty when asking for it fails.
template <class Ask>
Schema declared(const std::unique_ptr<WorkflowNode>& node, Ask ask) {
    if (!node) return {};
    try {
        return ask(*node);
    } catch (...) {
        return {};
    }
}

void fill_declared_types(const NodeInfo& info, NodeRegistryInfo& out) {
    // One node serves both questions, but each is guarded separately: if get_input_schema throws,
    // the output types are still filled in.
    const std::unique_ptr<WorkflowNode> node = throwaway_node(info);
    out.input_schema =
        type_texts(declared(node, [](const WorkflowNode& n) { return n.get_input_schema(); }));
    out.output_schema =
        type_texts(declared(node, [](const WorkflowNode& n) { return n.get_output_schema(); }));
}

bj::object config_part(bj::object properties, bj::array required) {
    bj::object part;
    part["properties"] = std::move(properties);
    part["required"] = std::move(required);
    part["type"] = "object";
    return part;
}

// Subtracts the base schema from the full one. If the base has name and the full schema has name
// and threshold, the node part keeps only threshold. Properties are compared by key alone, so a
// base field that the type redeclares does not appear in the node part.
void fill_config_schemas(const NodeInfo& info, NodeRegistryInfo& out) {
    try {
        const bj::object base = node_config_type()->json_schema();
        const bj::object base_properties = object_member(base, "properties");
        const bj::array base_required = array_member(base, "required");

        const bj::object full = info.config_class->json_schema();
        bj::object own_properties;
        for (const auto& p : object_member(full, "properties"))
            if (!base_properties.contains(p.key())) own_properties[p.key()] = p.value();
        bj::array own_required;
        for (const bj::value& r : array_member(full, "required"))
            if (std::find(base_required.begin(), base_required.end(), r) == base_required.end())
                own_required.push_back(r);
        bj::object own = config_part(std::move(own_properties), std::move(own_required));
        // The definitions are copied whole, since the properties kept here may refer to them.
        if (const bj::value* defs = full.if_contains("$defs")) own["$defs"] = *defs;

        out.base_config_schema = config_part(base_properties, base_required);
        out.node_config_schema = std::move(own);
    } catch (...) {
        // Both parts are reset together, so a caller sees either the complete split or two empty
        // objects.
        out.base_config_schema = bj::object();
        out.node_config_schema = bj::object();
    }
}

}  // namespace

Schema NodeRegistry::declared_output_schema(const std::string& node_type) const {
    // The look-up runs outside the guarded code, so an unknown type still throws while a failing
    // plug-in gives an empty schema. The temporary node lives until the call has returned its
    // schema by value.
    return declared(throwaway_node(info_or_throw(node_type)),
                    [](const WorkflowNode& n) { return n.get_output_schema(); });
}

NodeRegistryInfo NodeRegistry::get_public_node_info(const std::string& node_type) const {
    const NodeInfo& info = info_or_throw(node_type);
    NodeRegistryInfo out;
    out.node_type = info.metadata.node_type;
    out.name = info.metadata.name;
    out.description = info.metadata.description;
    out.group = info.metadata.group;
    out.version = info.metadata.version;
    out.tags = info.metadata.tags;
    fill_declared_types(info, out);
    fill_config_schemas(info, out);
    return out;
}

}  // namespace ombrel::nodes
