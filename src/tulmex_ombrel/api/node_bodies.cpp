// The documented add-node and update-node bodies, made from the registered node types.
#include "tulmex_ombrel/api/node_bodies.hpp"

#include <cctype>

#include "tulmex_ombrel/nodes/registry.hpp"

namespace ombrel::api {

namespace bj = boost::json;
using record::Field;
using record::RecordType;
using record::RecordTypePtr;

namespace {

// "file_input" -> "FileInput": the node type in component names.
std::string camel(const std::string& node_type) {
    std::string out;
    bool start = true;
    // toupper and isalnum are defined only for unsigned char values and EOF, so each char is
    // converted before it reaches them. Separators are dropped and only set `start`: "a__b2_c"
    // gives "AB2C", the doubled underscore leaving no trace.
    for (char c : node_type) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u)) {
            start = true;
            continue;
        }
        out += static_cast<char>(start ? std::toupper(u) : u);
        start = false;
    }
    return out;
}

// Taken when left out, with no default shown: for members the handler fills or keeps.
record::DefaultFactory left_out() {
    return [] { return bj::value(); };
}

// The result derives from the type's own record through `base` and declares at most one field
// itself, a loosened copy of `name`. A configuration without a `name` field gets a derived record
// that declares none.
RecordTypePtr new_node_config(const std::string& type_name, const RecordTypePtr& config) {
    std::vector<Field> fields;
    if (const Field* name = config->find_field("name")) {
        Field optional_name = *name;
        // The fixed default is cleared before the factory is set, so the copy carries a single
        // source for a missing value.
        optional_name.default_value.reset();
        optional_name.default_factory = left_out();
        // An existing description is kept and the note joined to it with "; "; an empty one
        // becomes the note alone.
        optional_name.description +=
            (optional_name.description.empty() ? "" : "; ") +
            std::string("left out, the node is named after its type's display name and its id");
        fields.push_back(std::move(optional_name));
    }
    return RecordType::make({.name = type_name + "NewNodeConfig",
                             .description = config->description(),
                             .base = config,
                             .fields = std::move(fields)});
}

// The fields are copied instead of inherited through `base`, because each one has to change. The
// loop takes every Field by value, so the registered record stays as it is.
RecordTypePtr config_update(const std::string& type_name, const RecordTypePtr& config) {
    std::vector<Field> fields;
    for (Field f : config->fields()) {
        f.default_value.reset();
        f.default_factory = left_out();
        fields.push_back(std::move(f));
    }
    return RecordType::make({.name = type_name + "ConfigUpdate",
                             .description = "Members of the " + config->name() +
                                            " to replace; the others keep their values",
                             .fields = std::move(fields)});
}

}  // namespace

// The enumeration made for each variant holds a single value, so `node_type` alone decides which
// variant a body belongs to. For "file_input" the names are FileInputNodeType,
// FileInputNodeRequest and FileInputNewNodeConfig. An empty registry gives a document that names
// the discriminator but has no variants.
http::BodyDoc add_node_body_doc(const nodes::NodeRegistry& registry) {
    http::BodyDoc doc{.discriminator = "node_type"};
    for (const std::string& node_type : registry.list_nodes()) {
        const std::string type_name = camel(node_type);
        auto type_enum = std::make_shared<const record::EnumType>(
            record::EnumType{.name = type_name + "NodeType", .values = {node_type}});
        doc.variants.push_back(RecordType::make({
            .name = type_name + "NodeRequest",
            .description = "A node of the type " + node_type,
            .fields = {{.name = "node_type",
                        .type = record::enum_of(type_enum),
                        .description = "Type of node"},
                       {.name = "config",
                        .type = record::record_of(
                            new_node_config(type_name, registry.get_config_class(node_type))),
                        .description = "Node configuration"}},
        }));
    }
    return doc;
}

// An update body has no `node_type` member to tell variants apart, so there is one variant whose
// `config` is a union over the registered types.
http::BodyDoc update_node_body_doc(const nodes::NodeRegistry& registry) {
    std::vector<record::Type> configs;
    for (const std::string& node_type : registry.list_nodes())
        configs.push_back(record::record_of(
            config_update(camel(node_type), registry.get_config_class(node_type))));
    // Returning here keeps any_of from being called with an empty list.
    if (configs.empty()) return {};
    return {.variants = {RecordType::make({
                .name = "NodeConfigUpdate",
                .fields = {{.name = "config",
                            .type = record::any_of(std::move(configs)),
                            .description =
                                "Partial or complete node configuration to update: members of "
                                "the node type's configuration"}},
            })}};
}

}  // namespace ombrel::api
