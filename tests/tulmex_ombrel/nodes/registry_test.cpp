/*
 * Tests the node registry from registration to the descriptions it publishes. Each registry test
 * builds its own NodeRegistry, so registrations do not leak between tests. Two classes,
 * ExampleNode and RoutedNode derived from it, become class handles through plugin::node_class and
 * are registered under chosen type names together with a config type and the result of meta(). The
 * order of registration is visible in the listings and decides which type name a node is given.
 * The last tests cover the text form of types and the JSON forms of the metadata records.
 */
#include "tulmex_ombrel/nodes/registry.hpp"

#include <gtest/gtest.h>

#include "node_test_support.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

using namespace ombrel;
using namespace ombrel::nodes;
using namespace ombrel::nodes::testing;
namespace bj = boost::json;

namespace {

// A second node class derived from ExampleNode, with an extension route.
class RoutedNode : public ExampleNode {
  public:
    OMBREL_NODE_SUBCLASS(RoutedNode, ExampleNode)
    using ExampleNode::ExampleNode;
    // Being static, this can be asked of the class without building a node. The registry gives the
    // route back for the type registered with this class.
    static std::vector<NodeEndpointDefinition> get_custom_endpoints() {
        return {{.path = "stats", .method = "GET", .handler_name = "stats"}};
    }
};

// The result of plugin::node_class has more to it than the handle, but the tests pass config types
// and metadata themselves and so take only this member.
NodeClassPtr example_class() {
    return plugin::node_class<ExampleNode>().node_class;
}
NodeClassPtr routed_class() {
    return plugin::node_class<RoutedNode>().node_class;
}

// Search reads the name and the description, so tests that search pass their own texts in place of
// these defaults. The version is left unset and takes its default, "1.0.0".
NodeMetadata meta(std::string type, NodeGroup group, std::vector<std::string> tags = {},
                  std::string name = "Node", std::string description = "Does things") {
    return {.node_type = std::move(type),
            .name = std::move(name),
            .description = std::move(description),
            .group = group,
            .tags = std::move(tags)};
}

// Keeps the order of the entries, so comparing the result checks the order as well as the content.
std::vector<std::string> types_of(const std::vector<NodeRegistryInfo>& infos) {
    std::vector<std::string> out;
    for (const auto& i : infos) out.push_back(i.node_type);
    return out;
}

// Gives the text of the error that `f` throws. If nothing is thrown, the placeholder makes the
// comparison fail with a readable text.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(NodeRegistry, EmptyRegistryHasSixEmptyGroups) {
    NodeRegistry r;
    // Groups are present even when nothing is registered in them, and they come in a fixed order,
    // which the list of names below pins.
    auto groups = r.get_nodes_by_group();
    std::vector<std::string> names;
    for (const auto& [g, list] : groups) {
        names.emplace_back(to_string(g));
        EXPECT_TRUE(list.empty());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Input", "Filtering", "Processing", "Surrogate",
                                               "Output", "Analysis"}));
    EXPECT_EQ(r.list_groups().size(), 6u);
    EXPECT_TRUE(r.list_public_nodes().empty());
}

TEST(NodeRegistry, RegistrationRefusals) {
    NodeRegistry r;
    r.register_node("a", example_class(), threshold_config(), meta("a", NodeGroup::INPUT));
    // A well-formed class handle whose class information is that of DataSet, so only the missing
    // descent from WorkflowNode can be the reason for refusing it.
    auto not_a_node = std::make_shared<NodeClass>(NodeClass{.info = dataset_type().class_info()});
    struct Case {
        std::function<void()> call;
        const char* message;
        // Duplicate and unknown type names are expected as ValueError, a class of the wrong kind
        // as TypeError.
        bool type_error;
    } cases[] = {
        // The duplicate test comes first, even with wrong classes.
        {[&] { r.register_node("a", not_a_node, nullptr, meta("a", NodeGroup::OUTPUT)); },
         "Node type 'a' is already registered", false},
        {[&] { r.register_node("b", not_a_node, threshold_config(), meta("b", NodeGroup::INPUT)); },
         "node_class must be a subclass of WorkflowNode", true},
        {[&] { r.register_node("b", nullptr, threshold_config(), meta("b", NodeGroup::INPUT)); },
         "node_class must be a subclass of WorkflowNode", true},
        {[&] {
             // The node class is valid here and the config argument is a real record type, but one
             // that is not derived from NodeConfig, so the config check alone refuses it.
             r.register_node("b", example_class(), node_metadata_base_type(),
                             meta("b", NodeGroup::INPUT));
         },
         "config_class must be a subclass of NodeConfig", true},
        {[&] { r.unregister_node("zzz"); }, "Node type 'zzz' is not registered", false},
        {[&] { r.get_node_class("zzz"); }, "Unknown node type: zzz", false},
        {[&] { r.get_config_class("zzz"); }, "Unknown node type: zzz", false},
        {[&] { r.get_node_info("zzz"); }, "Unknown node type: zzz", false},
        {[&] { r.get_public_node_info("zzz"); }, "Unknown node type: zzz", false},
        {[&] { r.has_custom_endpoints("zzz"); }, "Unknown node type: zzz", false},
    };
    // The cases share one registry and several reuse the name "b". Were one of them accepted by
    // mistake, the next would report a duplicate instead of its own message.
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message << ": not refused";
        } catch (const TypeError& e) {
            EXPECT_TRUE(c.type_error) << c.message;
            EXPECT_STREQ(e.what(), c.message);
        } catch (const ValueError& e) {
            EXPECT_FALSE(c.type_error) << c.message;
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The first registration is untouched.
    EXPECT_EQ(r.list_nodes(), std::vector<std::string>{"a"});
    // The refused duplicate asked for the output group. The group is still the input one, and the
    // output listing below is empty, so the attempt changed neither the entry nor the grouping.
    EXPECT_EQ(r.get_node_info("a").metadata.group, NodeGroup::INPUT);
    EXPECT_EQ(r.get_config_class("a"), threshold_config());
    EXPECT_EQ(r.list_nodes(NodeGroup::OUTPUT), std::vector<std::string>{});
}

TEST(NodeRegistry, ListingSearchAndUnregistering) {
    NodeRegistry r;
    r.register_node("bounds_filter", example_class(), threshold_config(),
                    meta("bounds_filter", NodeGroup::FILTERING, {"ml", "data"}, "Bounds Filter"));
    // Neither the type nor the name contains "filter", only the description does, so finding this
    // node below proves that descriptions are searched.
    r.register_node("reader", example_class(), threshold_config(),
                    meta("reader", NodeGroup::INPUT, {"io"}, "Reader", "Reads a filtered file"));
    // The single empty tag gives the search for the tag "" something to find.
    r.register_node("plot", routed_class(), threshold_config(),
                    meta("plot", NodeGroup::ANALYSIS, {""}, "Plot", "Draws"));

    // Listings follow registration and not the alphabet, which would put "plot" before "reader".
    EXPECT_EQ(r.list_nodes(), (std::vector<std::string>{"bounds_filter", "reader", "plot"}));
    EXPECT_EQ(r.list_nodes(NodeGroup::INPUT), std::vector<std::string>{"reader"});
    // An empty query and an empty list of tags restrict nothing, just like leaving them out.
    EXPECT_EQ(types_of(r.search_nodes("", std::nullopt, std::vector<std::string>{})),
              types_of(r.list_public_nodes()));
    // Query, group and tags must all match, while one shared tag is enough: {"ml", "io"} finds
    // both tagged nodes, but "plot" with the tag "ml" finds none. The query ignores case, so
    // "FILTER" finds "bounds_filter"; tags do not, so "ML" misses "ml". An empty tag inside the
    // list is a tag to match, unlike an empty list.
    struct Case {
        std::optional<std::string> query;
        std::optional<NodeGroup> group;
        std::optional<std::vector<std::string>> tags;
        std::vector<std::string> expected;
    } cases[] = {
        {"FILTER", std::nullopt, std::nullopt, {"bounds_filter", "reader"}},
        {"filter", NodeGroup::INPUT, std::nullopt, {"reader"}},
        {std::nullopt, std::nullopt, std::vector<std::string>{"ML"}, {}},
        {std::nullopt,
         std::nullopt,
         std::vector<std::string>{"ml", "io"},
         {"bounds_filter", "reader"}},
        {std::nullopt, std::nullopt, std::vector<std::string>{""}, {"plot"}},
        {"plot", std::nullopt, std::vector<std::string>{"ml"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(types_of(r.search_nodes(c.query, c.group, c.tags)), c.expected)
            << c.query.value_or("(none)");

    EXPECT_EQ(r.list_nodes_with_custom_endpoints(), std::vector<std::string>{"plot"});
    EXPECT_TRUE(r.has_custom_endpoints("plot"));
    EXPECT_FALSE(r.has_custom_endpoints("reader"));
    EXPECT_EQ(r.get_custom_endpoints("plot").at(0).handler_name, "stats");

    // Removal takes the node out of its group listing too, and the others keep their order.
    r.unregister_node("reader");
    EXPECT_EQ(r.list_nodes(), (std::vector<std::string>{"bounds_filter", "plot"}));
    EXPECT_TRUE(r.list_nodes(NodeGroup::INPUT).empty());
}

TEST(NodeRegistry, NodeTypeOfIsTheFirstMatchingRegistration) {
    NodeRegistry r;
    r.register_node("example", example_class(), threshold_config(),
                    meta("example", NodeGroup::PROCESSING));
    r.register_node("routed", routed_class(), threshold_config(),
                    meta("routed", NodeGroup::PROCESSING));
    auto config = make_config(threshold_config(), {{"name", "n"}});
    // The nodes are constructed directly and not through the registry, so the type name has to be
    // found from their class.
    RoutedNode routed("r", config);
    ExampleNode plain("p", config);
    // Registrations are tried in order and a base class matches too, so "example" wins although
    // "routed" is the exact class. Registering a base class first therefore hides the types
    // derived from it.
    EXPECT_EQ(r.node_type_of(routed), "example");  // a RoutedNode is an ExampleNode
    EXPECT_EQ(r.node_type_of(plain), "example");
    NodeRegistry only_routed;
    only_routed.register_node("routed", routed_class(), threshold_config(),
                              meta("routed", NodeGroup::PROCESSING));
    // The match works in one direction only: a plain ExampleNode is not a RoutedNode. With no
    // match the answer is "unknown" and not an error.
    EXPECT_EQ(only_routed.node_type_of(plain), "unknown");
}

TEST(PublicNodeInfo, DescribesTypesAndConfigSchemas) {
    NodeRegistry r;
    r.register_node("example", example_class(), threshold_config(),
                    meta("example", NodeGroup::FILTERING, {"t"}, "Example", "An example"));
    const NodeRegistryInfo info = r.get_public_node_info("example");
    // The config schema is published in two parts. The base part holds the fields that come with
    // NodeConfig, the node part only what the derived type adds, here the threshold. Only "name"
    // is listed as required, because the other fields have defaults.
    const bj::value expected = bj::parse(R"({
      "node_type": "example", "name": "Example", "description": "An example",
      "group": "Filtering", "version": "1.0.0", "tags": ["t"],
      "input_schema": {"dataset": "DataSet"}, "output_schema": {"output": "Any"},
      "base_config_schema": {
        "properties": {
          "name": {"title": "Name", "type": "string", "description": "Human-readable node name"},
          "description": {"title": "Description", "anyOf": [{"type": "string"}, {"type": "null"}],
                          "description": "Node description", "default": null},
          "cache_enabled": {"title": "Cache Enabled", "type": "boolean",
                            "description": "Whether caching is enabled", "default": true},
          "auto_execute": {"title": "Auto Execute", "type": "boolean",
                           "description": "Whether to automatically execute the node when inputs are available",
                           "default": false}},
        "required": ["name"], "type": "object"},
      "node_config_schema": {
        "properties": {"threshold": {"title": "Threshold", "type": "number", "default": 0.5}},
        "required": [], "type": "object"}
    })");
    EXPECT_EQ(bj::value(info.to_json()), expected);
    // The comparison above ignores member order, so the order of the published members is checked
    // on its own, here and for the base schema below.
    std::vector<std::string> keys;
    for (const auto& m : info.to_json()) keys.emplace_back(m.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"node_type", "name", "description", "group",
                                              "version", "tags", "input_schema", "output_schema",
                                              "base_config_schema", "node_config_schema"}));
    std::vector<std::string> base_keys;
    for (const auto& m : info.base_config_schema) base_keys.emplace_back(m.key());
    EXPECT_EQ(base_keys, (std::vector<std::string>{"properties", "required", "type"}));
}

TEST(PublicNodeInfo, OwnPartWithoutFieldsAndWithDefinitions) {
    auto mode = std::make_shared<record::EnumType>(
        record::EnumType{.name = "Mode", .values = {"fast", "exact"}});
    auto with_enum = derive_config_type(
        {.name = "ModeConfig",
         .fields = {{.name = "mode", .type = record::enum_of(mode), .default_value = "fast"}}});
    NodeRegistry r;
    // Both types use the same node class with different config types, so the config schema must
    // come from the registration and not from the class.
    r.register_node("bare", example_class(), node_config_type(), meta("bare", NodeGroup::INPUT));
    r.register_node("mode", example_class(), with_enum, meta("mode", NodeGroup::INPUT));

    // A config type that adds no fields still publishes empty "properties" and "required" members,
    // so a reader need not test for their absence.
    EXPECT_EQ(
        r.get_public_node_info("bare").node_config_schema,
        (bj::object{{"properties", bj::object{}}, {"required", bj::array{}}, {"type", "object"}}));
    const bj::object own = r.get_public_node_info("mode").node_config_schema;
    // An enum field is published as a reference to a named definition. The node part must carry
    // "$defs" itself, or the reference would point at nothing once this part is read apart from
    // the base part.
    EXPECT_EQ(own.at("properties").as_object().at("mode").as_object().at("$ref"), "#/$defs/Mode");
    EXPECT_TRUE(own.at("$defs").as_object().contains("Mode"));
    EXPECT_EQ(r.get_public_node_info("mode").input_schema.size(), 1u);
}

TEST(TypeText, FollowsOriginAndArguments) {
    // Both ways of writing a list give the same text when an element type is given, and a bare
    // List has no brackets. Optional is spelled as a union with NoneType. Arguments are rendered
    // recursively, as in list[Union[DataSet, NoneType]].
    struct Case {
        TypeDescriptor type;
        const char* text;
    } cases[] = {
        {dataset_type(), "DataSet"},
        {list_of(dataset_type()), "list[DataSet]"},
        {List(dataset_type()), "list[DataSet]"},
        {List(), "list"},
        {dict_of(str_type(), int_type()), "dict[str, int]"},
        {Optional(dataset_type()), "Union[DataSet, NoneType]"},
        {Union({dataset_type(), parameter_type()}), "Union[DataSet, Parameter]"},
        {list_of(Optional(dataset_type())), "list[Union[DataSet, NoneType]]"},
        {Any(), "Any"},
    };
    for (const Case& c : cases) EXPECT_EQ(type_text(c.type), c.text);
}

TEST(NodeMetadata, ReadsItsJsonForm) {
    auto m = NodeMetadata::from_json(
        bj::parse(R"({"node_type": "t", "name": "T", "description": "d", "group": "Surrogate"})"));
    EXPECT_EQ(m.group, NodeGroup::SURROGATE);
    EXPECT_EQ(m.version, "1.0.0");
    EXPECT_TRUE(m.tags.empty());
    // Defaults are written out, so the four members read above come back as six.
    EXPECT_EQ(bj::value(m.to_json()),
              bj::parse(R"({"node_type": "t", "name": "T", "description": "d",
                            "group": "Surrogate", "version": "1.0.0", "tags": []})"));
    // Each message names the member at fault. Group names are matched with their case, so "input"
    // is refused although "Input" is a group. Only the text of the error is compared, not its
    // class.
    struct Case {
        const char* json;
        const char* message;
    } bad[] = {
        {R"({"name": "T", "description": "d", "group": "Input"})",
         "NodeMetadata needs 'node_type'"},
        {R"({"node_type": "t", "name": "T", "description": "d", "group": "input"})",
         "NodeMetadata 'group' is not a node group: 'input'"},
        {R"({"node_type": "t", "name": 1, "description": "d", "group": "Input"})",
         "NodeMetadata 'name' must be a string"},
        {R"({"node_type": "t", "name": "T", "description": "d", "group": "Input", "tags": [1]})",
         "NodeMetadata 'tags' must be a list of strings"},
    };
    for (const Case& c : bad)
        EXPECT_EQ(message_of([&] { NodeMetadata::from_json(bj::parse(c.json)); }), c.message);
}

TEST(NodeRegistryInfo, RecordTypePublishesTheFieldDescriptions) {
    const bj::object schema = NodeRegistryInfo::record_type()->json_schema();
    const bj::object& props = schema.at("properties").as_object();
    EXPECT_EQ(props.at("group").as_object().at("description"), "Node group/category");
    EXPECT_EQ(props.at("node_config_schema").as_object().at("description"),
              "Node-specific configuration parameters");
    // The public form has ten members, and a member with a default is not required, which leaves
    // nine.
    EXPECT_EQ(schema.at("required").as_array().size(), 9u);  // all but tags
    // This must agree with the number of groups that an empty registry reports, so adding a group
    // changes both tests.
    EXPECT_EQ(
        schema.at("$defs").as_object().at("NodeGroup").as_object().at("enum").as_array().size(),
        6u);
}
