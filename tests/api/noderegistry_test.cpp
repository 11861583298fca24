/*
 * Checks the HTTP routes that describe node types by sending real requests to a test server and
 * comparing the JSON answers. A hand-made catalog of six node types is registered first, a router
 * is built over it and mounted in an application, and the server then answers on a port the test
 * client connects to. The tests share that one catalog and only read it, so their expected lists
 * can be traced back to the registrations and their order. One last test builds its own server
 * over an empty registry.
 */
#include "tulmex_ombrel/api/noderegistry.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <vector>

#include "catalog_test_nodes.hpp"
#include "test_server.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::api {
namespace {

namespace bj = boost::json;
using nodes::NodeGroup;
using ombrel::testing::HttpResult;

// Each call makes a new ClassInfo with WorkflowNode as its base, even for a name used before, so
// call it once per node type.
const ClassInfo& class_named(const char* name) {
    // Node classes of the tests; they live as long as the process, like plug-in classes do.
    return *new ClassInfo(name, {&nodes::WorkflowNode::base_class_info()});
}

// Each call builds a separate enumeration type called "Mode" with a single value. Two calls with
// different values therefore give two types that share a name but disagree on content, which is
// the clash BrokenSchemaNode is registered to provoke.
record::EnumTypePtr mode_enum(std::string value) {
    return std::make_shared<record::EnumType>(
        record::EnumType{.name = "Mode", .values = {std::move(value)}});
}

// Six node types, registered so that the groups' first appearance differs from their
// enumeration order (Filtering before Input).
void fill_catalog(nodes::NodeRegistry& r) {
    using nodes::dataset_type;
    // The default of 0.5 keeps threshold out of the schema's required list, and it lets a
    // configuration be built without a value for it, so this node type's input types can be found
    // out.
    auto threshold_config = nodes::derive_config_type({.name = "RangeFilterConfig",
                                                       .fields = {{.name = "threshold",
                                                                   .type = record::number_t(),
                                                                   .description = "Lower bound",
                                                                   .default_value = 0.5}}});
    // The texts here feed the search tests: "bounds" occurs in this description and in no other,
    // and the lower-case tag "ml" differs from kriging's "ML" by case alone.
    ombrel::testing::register_declared(r, class_named("RangeFilterNode"),
                                       {.node_type = "range_filter",
                                        .name = "Range Filter",
                                        .description = "Keeps designs inside bounds",
                                        .group = NodeGroup::FILTERING,
                                        .tags = {"ml", "filter"}},
                                       {{"dataset", dataset_type()}}, {{"output", dataset_type()}},
                                       threshold_config);
    // Declares no inputs, so even the empty input-type filter leaves it out. It also sets its own
    // version, while range_filter leaves the version out and is expected to report "1.0.0".
    ombrel::testing::register_declared(r, class_named("CsvReaderNode"),
                                       {.node_type = "csv_reader",
                                        .name = "CSV Reader",
                                        .description = "Reads a file",
                                        .group = NodeGroup::INPUT,
                                        .version = "2.1.0",
                                        .tags = {"io"}},
                                       {}, {{"output", dataset_type()}});
    // The tag list holds one empty string, which is not the same as having no tags. The input is a
    // list of data sets, so its type text matches both "dataset" and "LIST" in the input-type
    // filter.
    ombrel::testing::register_declared(r, class_named("StackerNode"),
                                       {.node_type = "stacker",
                                        .name = "Stacker",
                                        .description = "Joins data sets",
                                        .group = NodeGroup::PROCESSING,
                                        .tags = {""}},
                                       {{"datasets", nodes::list_of(dataset_type())}},
                                       {{"output", dataset_type()}});
    // The word "filtered" in the description is deliberate: a search for "filter" has to find this
    // node type although it belongs to the Surrogate group. Its optional input is described as
    // "Union[DataSet, NoneType]", so it matches "NoneType" as well as "dataset".
    ombrel::testing::register_declared(r, class_named("KrigingNode"),
                                       {.node_type = "kriging",
                                        .name = "Kriging Model",
                                        .description = "Trained on filtered designs",
                                        .group = NodeGroup::SURROGATE,
                                        .tags = {"ML"}},
                                       {{"training", nodes::Optional(dataset_type())}},
                                       {{"model", nodes::Any()}});
    // Its throwaway configuration (count 0) violates the bound, so its types stay unknown.
    ombrel::testing::register_declared(
        r, class_named("StrictNode"),
        {.node_type = "strict_node",
         .name = "Strict",
         .description = "Needs a count",
         .group = NodeGroup::PROCESSING,
         .tags = {}},
        {{"dataset", dataset_type()}}, {{"output", dataset_type()}},
        nodes::derive_config_type(
            {.name = "StrictConfig",
             .fields = {
                 {.name = "count", .type = record::integer_t(), .constraints = {.ge = 1}}}}));
    // Two different enumerations of one name: no schema can be generated for it.
    ombrel::testing::register_declared(
        r, class_named("BrokenSchemaNode"),
        {.node_type = "broken_schema",
         .name = "Broken",
         .description = "Schema cannot be made",
         .group = NodeGroup::ANALYSIS,
         .tags = {}},
        {{"dataset", dataset_type()}}, {},
        nodes::derive_config_type(
            {.name = "BrokenConfig",
             .fields = {
                 {.name = "first", .type = record::enum_of(mode_enum("a")), .default_value = "a"},
                 {.name = "second",
                  .type = record::enum_of(mode_enum("b")),
                  .default_value = "b"}}}));
}

// Registry, application and server are built once for the suite and shared, so a test that changed
// the catalog would alter the answers the others expect. The client is a plain member and is new
// for each test.
class NodeRegistryApi : public ::testing::Test {
  protected:
    // The catalog is filled before the server exists, so no request can see it half registered.
    // The server comes last because it needs the finished application.
    static void SetUpTestSuite() {
        registry_ = new nodes::NodeRegistry();
        fill_catalog(*registry_);
        app_ = new http::Application({.title = "Catalog test", .version = "1.0.0"});
        app_->include(make_noderegistry_router(*registry_));
        server_ = new ombrel::testing::TestServer(*app_);
    }
    // Runs in the reverse order of the setup: the server goes first, so nothing is still answering
    // requests when the application and then the registry are destroyed.
    static void TearDownTestSuite() {
        delete server_;
        delete app_;
        delete registry_;
    }

    // The node types of a grouped answer, as "Group:type" in answer order.
    std::vector<std::string> grouped(const std::string& target) {
        // A wrong status is recorded without stopping here; if the body then has no "groups"
        // member, at() throws and the test fails there.
        HttpResult r = client_.get(target);
        EXPECT_EQ(r.status, 200) << target;
        std::vector<std::string> out;
        // The parsed body needs a name of its own: the loop below walks a reference into it, which
        // would dangle if it were taken from a temporary.
        const bj::value body = r.json();
        for (const auto& [group, infos] : body.at("groups").as_object())
            for (const auto& info : infos.as_array())
                out.push_back(std::string(group) + ":" +
                              std::string(info.at("node_type").as_string()));
        return out;
    }

    // Evaluated when a test's fixture object is constructed, which is after SetUpTestSuite, so
    // server_ is already set and its port known.
    ombrel::testing::HttpTestClient client_{server_->port()};
    static nodes::NodeRegistry* registry_;
    static http::Application* app_;
    static ombrel::testing::TestServer* server_;
};

// Null until SetUpTestSuite fills them in; these definitions give the static members their
// storage.
nodes::NodeRegistry* NodeRegistryApi::registry_ = nullptr;
http::Application* NodeRegistryApi::app_ = nullptr;
ombrel::testing::TestServer* NodeRegistryApi::server_ = nullptr;

using Types = std::vector<std::string>;

// Registration order is range_filter, csv_reader, stacker, kriging, strict_node, broken_schema.
// Grouping moves strict_node ahead of kriging, because Processing already took its place with
// stacker, and within a group the registration order holds.
TEST_F(NodeRegistryApi, ListGroupsInTheOrderOfTheirFirstNodeType) {
    EXPECT_EQ(grouped("/noderegistry"),
              (Types{"Filtering:range_filter", "Input:csv_reader", "Processing:stacker",
                     "Processing:strict_node", "Surrogate:kriging", "Analysis:broken_schema"}));
    // Each record is the full public description.
    const bj::value all = client_.get("/noderegistry").json();
    // A reference into the answer, so the parsed value must stay alive in a variable of its own.
    const auto& first = all.at("groups").at("Filtering").at(0);
    EXPECT_EQ(first, registry_->get_public_node_info("range_filter").to_json());
}

TEST_F(NodeRegistryApi, ListFiltersByGroupQueryAndTags) {
    struct Case {
        std::string target;
        Types expected;
    };
    // Different parameters narrow each other, while repeated tags widen the result:
    // tags=io&tags=filter finds csv_reader through "io" and range_filter through "filter". The
    // query matches part of a text whatever its case, so "csv_READ" finds the type csv_reader,
    // whose display name has a space instead of the underscore. An empty query filters nothing,
    // unlike an empty tag.
    const std::vector<Case> cases = {
        {"/noderegistry?group=Surrogate", {"Surrogate:kriging"}},
        {"/noderegistry?group=Output", {}},
        {"/noderegistry?query=", grouped("/noderegistry")},
        {"/noderegistry?query=FILTER", {"Filtering:range_filter", "Surrogate:kriging"}},
        {"/noderegistry?query=csv_READ", {"Input:csv_reader"}},
        {"/noderegistry?query=filter&group=Surrogate", {"Surrogate:kriging"}},
        // Tags match exactly, with case.
        {"/noderegistry?tags=ML", {"Surrogate:kriging"}},
        {"/noderegistry?tags=io&tags=filter", {"Filtering:range_filter", "Input:csv_reader"}},
        // An empty tag is a tag: only the node type carrying one matches.
        {"/noderegistry?tags=", {"Processing:stacker"}},
        {"/noderegistry?tags=ml&query=bounds", {"Filtering:range_filter"}},
        {"/noderegistry?tags=nothing", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(grouped(c.target), c.expected) << c.target;
    // Compares the raw body because grouped() would give the same empty list for a group with no
    // entries. This shows that a group without matches is left out altogether.
    EXPECT_EQ(client_.get("/noderegistry?group=Output").body, R"({"groups":{}})");
}

// A group outside the enumeration is a validation error that points at the query parameter,
// whereas a known group with no node types, such as Output, gives 200 and an empty result.
TEST_F(NodeRegistryApi, GroupValuesAreCaseSensitive) {
    HttpResult r = client_.get("/noderegistry?group=surrogate");
    EXPECT_EQ(r.status, 422);
    const bj::value body = r.json();
    const auto& entry = body.at("detail").at(0);
    EXPECT_EQ(entry.at("loc"), (bj::array{"query", "group"}));
}

TEST_F(NodeRegistryApi, NodeInfoHasTheMembersInOrder) {
    HttpResult r = client_.get("/noderegistry/range_filter");
    ASSERT_EQ(r.status, 200);
    const bj::object info = r.json().as_object();
    std::vector<std::string> keys;
    // A Boost.JSON object iterates in insertion order, so the collected keys are in the order the
    // service sent them.
    for (const auto& member : info) keys.emplace_back(member.key());
    EXPECT_EQ(keys,
              (Types{"node_type", "name", "description", "group", "version", "tags", "input_schema",
                     "output_schema", "base_config_schema", "node_config_schema"}));
    EXPECT_EQ(info.at("group"), "Filtering");
    EXPECT_EQ(info.at("version"), "1.0.0");
    EXPECT_EQ(info.at("input_schema"), (bj::object{{"dataset", "DataSet"}}));
    EXPECT_EQ(info.at("base_config_schema").at("required"), (bj::array{"name"}));
    // The node's own part holds just threshold; inherited fields such as name belong to the base
    // schema checked above.
    const auto& own = info.at("node_config_schema").as_object();
    EXPECT_EQ(own.at("required"), bj::array{});
    EXPECT_EQ(own.at("properties").as_object().size(), 1u);
    EXPECT_EQ(own.at("properties").at("threshold").at("default"), 0.5);

    EXPECT_EQ(client_.get("/noderegistry/kriging").json().at("input_schema"),
              (bj::object{{"training", "Union[DataSet, NoneType]"}}));
    // A node type whose throwaway configuration is refused is still described.
    HttpResult strict = client_.get("/noderegistry/strict_node");
    EXPECT_EQ(strict.status, 200);
    // The node declares a dataset input, but with count below its bound of 1 no configuration
    // could be built to ask for it. The schema comes from the configuration type instead, so it
    // still lists count as required.
    EXPECT_EQ(strict.json().at("input_schema"), bj::object{});
    EXPECT_EQ(strict.json().at("node_config_schema").at("required"), (bj::array{"count"}));
}

TEST_F(NodeRegistryApi, UnknownNodeTypesAre404) {
    for (const std::string target :
         {"/noderegistry/nonexistent", "/noderegistry/nonexistent/schema"}) {
        // Both routes must give the same 404 text, with the requested node type quoted in it.
        HttpResult r = client_.get(target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.json(),
                  (bj::object{{"detail", "Node type 'nonexistent' not found in registry"}}));
    }
    // One segment is a node type: this is the schema route for a node type named "groups".
    EXPECT_EQ(client_.get("/noderegistry/groups/schema").json(),
              (bj::object{{"detail", "Node type 'groups' not found in registry"}}));
}

TEST_F(NodeRegistryApi, SchemaIsTheFullConfigurationSchema) {
    HttpResult r = client_.get("/noderegistry/range_filter/schema");
    ASSERT_EQ(r.status, 200);
    const bj::object schema = r.json().as_object();
    EXPECT_EQ(schema, registry_->get_config_class("range_filter")->json_schema());
    EXPECT_EQ(schema.at("title"), "RangeFilterConfig");
    // Object equality in Boost.JSON ignores member order, so the comparison above would not notice
    // reordered properties. The names are therefore collected and compared as a list: the four
    // inherited fields first, then the node's own.
    std::vector<std::string> properties;
    for (const auto& p : schema.at("properties").as_object()) properties.emplace_back(p.key());
    EXPECT_EQ(properties,
              (Types{"name", "description", "cache_enabled", "auto_execute", "threshold"}));
    EXPECT_EQ(schema.at("required"), (bj::array{"name"}));
}

TEST_F(NodeRegistryApi, SchemaThatCannotBeGeneratedIs500WithTheReason) {
    HttpResult r = client_.get("/noderegistry/broken_schema/schema");
    EXPECT_EQ(r.status, 500);
    const std::string detail(r.json().at("detail").as_string());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The next check asks for some reason after the prefix without fixing its wording.
    EXPECT_EQ(detail.rfind("Failed to generate schema: ", 0), 0u) << detail;
    EXPECT_GT(detail.size(), std::string("Failed to generate schema: ").size());
    // The catalog record is still answered, with empty parts.
    HttpResult info = client_.get("/noderegistry/broken_schema");
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.json().at("base_config_schema"), bj::object{});
    EXPECT_EQ(info.json().at("input_schema"), bj::object{});
}

// Unlike the grouped list, this answer keeps groups without node types, as Output shows with an
// empty array, and its order does not depend on registration. Comparing the raw text checks both
// at once.
TEST_F(NodeRegistryApi, GroupsListHasAllSixGroupsInEnumerationOrder) {
    HttpResult r = client_.get("/noderegistry/groups/list");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              R"({"Input":["csv_reader"],"Filtering":["range_filter"],)"
              R"("Processing":["stacker","strict_node"],"Surrogate":["kriging"],"Output":[],)"
              R"("Analysis":["broken_schema"]})");
}

TEST_F(NodeRegistryApi, FilterByInputTypeMatchesTypeTextsIgnoringCase) {
    struct Case {
        std::string input_type;
        Types expected;
    };
    // The filter looks for the given text inside each input's type text. strict_node and
    // broken_schema declare a dataset input but their types are unknown, so neither appears, not
    // even for the empty filter; csv_reader has no input to match.
    const std::vector<Case> cases = {
        {"dataset", {"Filtering:range_filter", "Processing:stacker", "Surrogate:kriging"}},
        {"LIST", {"Processing:stacker"}},
        {"NoneType", {"Surrogate:kriging"}},
        {"Parameter", {}},
        // Empty matches every node type that declares an input at all.
        {"", {"Filtering:range_filter", "Processing:stacker", "Surrogate:kriging"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grouped("/noderegistry/filter/by-input-type?input_type=" + c.input_type),
                  c.expected)
            << c.input_type;
    // Leaving the parameter out is an error, while giving it an empty value is a valid filter.
    HttpResult missing = client_.get("/noderegistry/filter/by-input-type");
    EXPECT_EQ(missing.status, 422);
    EXPECT_EQ(missing.json().at("detail").at(0).at("loc"), (bj::array{"query", "input_type"}));
}

// The redirect must carry the query string along, or the group filter would be lost. The client
// reports the 307 itself instead of following it, which is why the Location header can be checked.
TEST_F(NodeRegistryApi, TrailingSlashRedirectsToTheListRoute) {
    HttpResult r = client_.get("/noderegistry/?group=Input");
    EXPECT_EQ(r.status, 307);
    EXPECT_EQ(r.header("Location"), "/noderegistry?group=Input");
}

TEST_F(NodeRegistryApi, DocumentDescribesParametersAndRecords) {
    // Taken straight from the application, not over HTTP. Parameters are looked up by position
    // below, so reordering the list route's parameters would break these checks.
    const bj::object& doc = app_->openapi();
    const auto& paths = doc.at("paths");
    const auto& filter = paths.at("/noderegistry/filter/by-input-type").at("get");
    const auto& param = filter.at("parameters").at(0);
    EXPECT_EQ(param.at("name"), "input_type");
    EXPECT_EQ(param.at("required"), true);
    EXPECT_EQ(param.at("description"), "The input type to filter by (e.g., 'DataSet', 'list')");
    const auto& list = paths.at("/noderegistry").at("get");
    EXPECT_EQ(list.at("tags"), (bj::array{"noderegistry"}));
    EXPECT_EQ(list.at("parameters").at(0).at("schema").at("$ref"),
              "#/components/schemas/NodeGroup");
    EXPECT_EQ(list.at("parameters").at(2).at("schema").at("type"), "array");
    const auto& schemas = doc.at("components").at("schemas");
    EXPECT_EQ(schemas.at("GroupedNodeRegistry").at("properties").at("groups").at("description"),
              "Nodes organized by group (Input, Processing, Surrogate, etc.)");
    EXPECT_EQ(schemas.at("NodeRegistryInfo").at("properties").at("node_type").at("description"),
              "Unique identifier for the node type");
}

// Needs a registry with nothing in it, so it stays outside the shared fixture. The locals are
// destroyed in reverse order: client, server, application, then registry, which keeps each one
// alive as long as those built on it.
TEST(NodeRegistryApiEmpty, EmptyRegistryListsNothingButAllGroups) {
    nodes::NodeRegistry empty;
    http::Application app({.title = "Empty catalog", .version = "1.0.0"});
    app.include(make_noderegistry_router(empty));
    ombrel::testing::TestServer server(app);
    ombrel::testing::HttpTestClient client(server.port());
    EXPECT_EQ(client.get("/noderegistry").body, R"({"groups":{}})");
    EXPECT_EQ(client.get("/noderegistry/filter/by-input-type?input_type=").body,
              R"({"groups":{}})");
    EXPECT_EQ(client.get("/noderegistry/groups/list").body,
              R"({"Input":[],"Filtering":[],"Processing":[],"Surrogate":[],"Output":[],)"
              R"("Analysis":[]})");
}

}  // namespace
}  // namespace ombrel::api
