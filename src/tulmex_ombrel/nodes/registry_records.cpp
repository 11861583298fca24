// The records of the catalog: groups, plug-in metadata, the public description, type texts.
#include <boost/json/value_from.hpp>
#include <utility>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"

namespace ombrel::nodes {

namespace bj = boost::json;

// Moves catalog records between C++ structures and JSON, and renders declared types as short
// texts. Metadata enters through from_json, which checks each member through the small helpers and
// throws ValueError at the first problem, and leaves through to_json. The public description has
// its own to_json plus a record type listing the same ten fields, so the two must change together.
// Groups are taken from one name table, both as an array and as the enum that the record type
// uses. The tables and types are function-local statics, built once and returned by reference.
const std::array<NodeGroup, 6>& all_node_groups() {
    static constexpr std::array<NodeGroup, 6> groups = [] {
        std::array<NodeGroup, 6> out{};
        // Entry i of the name table becomes group i. The size 6 in the return type bounds the
        // loop, so it has to change together with the table.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = node_group_names.entries()[i].first;
        return out;
    }();
    return groups;
}

const record::EnumTypePtr& node_group_enum() {
    static const record::EnumTypePtr e = std::make_shared<const record::EnumType>(record::EnumType{
        .name = "NodeGroup",
        .description = "Node groups for organization in the UI",
        .values = node_group_names.names(),
    });
    return e;
}

namespace {

// Returns a reference into obj, so it is valid only as long as obj is. A key holding JSON null
// counts as present here; string_member then rejects it for its type.
const bj::value& member(const bj::object& obj, const char* key) {
    const bj::value* v = obj.if_contains(key);
    if (!v) throw ValueError(std::string("NodeMetadata needs '") + key + "'");
    return *v;
}

std::string string_member(const bj::object& obj, const char* key) {
    const bj::value& v = member(obj, key);
    if (!v.is_string())
        throw ValueError(std::string("NodeMetadata '") + key + "' must be a string");
    return std::string(v.get_string());
}

bj::object text_map(const OrderedMap<std::string, std::string>& m) {
    bj::object out;
    out.reserve(m.size());
    // Boost.JSON objects keep insertion order, so the output lists the entries in the order m is
    // walked.
    for (const auto& [key, text] : m) out[key] = text;
    return out;
}

}  // namespace

NodeMetadata NodeMetadata::from_json(const bj::value& json) {
    if (!json.is_object()) throw ValueError("NodeMetadata must be a JSON object");
    const bj::object& obj = json.get_object();
    NodeMetadata m;
    m.node_type = string_member(obj, "node_type");
    m.name = string_member(obj, "name");
    m.description = string_member(obj, "description");
    std::string group = string_member(obj, "group");
    // The text must name a known group: an unknown one yields an empty result and is reported with
    // the offending text.
    auto parsed = parse_node_group(group);
    if (!parsed) throw ValueError("NodeMetadata 'group' is not a node group: '" + group + "'");
    m.group = *parsed;
    // A missing version keeps the member's default, but an explicit null is an error because
    // string_member accepts strings only.
    if (obj.contains("version")) m.version = string_member(obj, "version");
    // Tags are more lenient than version: a missing key and an explicit null both leave the list
    // as it was constructed. A list such as ["a", 1] throws at the second element, and the
    // half-filled m never reaches the caller.
    if (const bj::value* tags = obj.if_contains("tags"); tags && !tags->is_null()) {
        if (!tags->is_array()) throw ValueError("NodeMetadata 'tags' must be a list of strings");
        for (const bj::value& t : tags->get_array()) {
            if (!t.is_string()) throw ValueError("NodeMetadata 'tags' must be a list of strings");
            m.tags.emplace_back(t.get_string());
        }
    }
    return m;
}

// Writes the same six keys that from_json reads. Tags are written even when empty, as an empty
// array.
bj::object NodeMetadata::to_json() const {
    return bj::object{{"node_type", node_type},     {"name", name},
                      {"description", description}, {"group", to_string(group)},
                      {"version", version},         {"tags", bj::value_from(tags)}};
}

bj::object NodeRegistryInfo::to_json() const {
    bj::object out;
    out["node_type"] = node_type;
    out["name"] = name;
    out["description"] = description;
    out["group"] = to_string(group);
    out["version"] = version;
    out["tags"] = bj::value_from(tags);
    out["input_schema"] = text_map(input_schema);
    out["output_schema"] = text_map(output_schema);
    out["base_config_schema"] = base_config_schema;
    out["node_config_schema"] = node_config_schema;
    return out;
}

const record::RecordTypePtr& NodeRegistryInfo::record_type() {
    using namespace record;
    // The field names must match the keys written by NodeRegistryInfo::to_json. Only tags carries
    // a default, an empty array.
    static const RecordTypePtr type = RecordType::make({
        .name = "NodeRegistryInfo",
        .description = "Public information about a registered node type",
        .fields =
            {
                {.name = "node_type",
                 .type = string_t(),
                 .description = "Unique identifier for the node type"},
                {.name = "name", .type = string_t(), .description = "Human-readable name"},
                {.name = "description", .type = string_t(), .description = "Node description"},
                {.name = "group",
                 .type = enum_of(node_group_enum()),
                 .description = "Node group/category"},
                {.name = "version", .type = string_t(), .description = "Node version"},
                {.name = "tags",
                 .type = list_of(string_t()),
                 .description = "Tags for categorization",
                 .default_value = bj::array{}},
                {.name = "input_schema",
                 .type = map_of(string_t()),
                 .description = "Expected input types"},
                {.name = "output_schema",
                 .type = map_of(string_t()),
                 .description = "Expected output types"},
                {.name = "base_config_schema",
                 .type = map_of(any_t()),
                 .description = "Base NodeConfig parameters"},
                {.name = "node_config_schema",
                 .type = map_of(any_t()),
                 .description = "Node-specific configuration parameters"},
            },
    });
    return type;
}

// Recurses through the arguments and names each level by its origin, not its alias. So List[X]
// gives "list[X]", a bare List gives "list", and Optional[X] gives a "Union[...]" of both members,
// unlike TypeDescriptor::text, which keeps the alias and the Optional form.
std::string type_text(const TypeDescriptor& type) {
    std::optional<TypeDescriptor> origin = type.origin();
    if (!origin) return type.type_name();
    std::string text = origin->type_name();
    const auto& args = type.arguments();
    if (args.empty()) return text;
    text += "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) text += ", ";
        text += type_text(args[i]);
    }
    return text + "]";
}

}  // namespace ombrel::nodes
