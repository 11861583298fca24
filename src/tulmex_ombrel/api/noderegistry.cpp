// The node catalog's routes over a registry.
#include "tulmex_ombrel/api/noderegistry.hpp"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/value_from.hpp>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/response.hpp"
#include "tulmex_ombrel/api/noderegistry_records.hpp"
#include "tulmex_ombrel/api/services.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::Request;
using http::Response;
using nodes::NodeRegistry;
using nodes::NodeRegistryInfo;

namespace {

// Works byte by byte in the current C locale. The lambda takes unsigned char because tolower is
// undefined for negative char values, which bytes above 127 become where char is signed. In the
// default "C" locale only A to Z change, so the bytes of multi-byte UTF-8 characters pass through
// unaltered.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Builds the error without throwing it; the handlers throw the result.
http::HttpError not_in_registry(const std::string& node_type) {
    return http::HttpError(404, "Node type '" + node_type + "' not found in registry");
}

// An absent `group` gives nullopt, which list_node_types hands on unchanged to whichever registry
// call it makes.
std::optional<nodes::NodeGroup> group_param(const Request& req) {
    // Request validation has already refused values outside the enumeration.
    if (auto text = req.optional_string("group")) return nodes::parse_node_group(*text);
    return std::nullopt;
}

// Chooses between a search and the plain listing, with the group filter passed to both. An empty
// query does not count as search text: `?query=` alone lists as if it were left out, while
// `?query=&tags=x` searches and hands over the empty string along with the tag.
Response list_node_types(const NodeRegistry& registry, const Request& req) {
    const auto group = group_param(req);
    const std::optional<std::string> query = req.optional_string("query");
    std::vector<std::string> tags;
    if (req.has_param("tags")) tags = req.param_list("tags");
    // An empty tags= value is one tag, the empty one, so only "no tags at all" lists everything.
    const bool search = (query && !query->empty()) || !tags.empty();
    // The tags are wrapped in an optional that holds a value even when the list is empty, as it is
    // for a search by text alone.
    std::vector<NodeRegistryInfo> infos =
        search ? registry.search_nodes(query, group, std::optional(tags))
               : registry.list_public_nodes(group);
    return http::json_response(200, group_node_infos(infos));
}

// The contains check comes before the lookup, so that an unknown type is answered with the 404 and
// get_public_node_info is called only for registered types.
Response get_node_info(const NodeRegistry& registry, const Request& req) {
    const std::string& node_type = req.path_param("node_type");
    if (!registry.contains(node_type)) throw not_in_registry(node_type);
    return http::json_response(200, registry.get_public_node_info(node_type).to_json());
}

// An unknown type leaves as the 404 error. A registered type without a configuration class leaves
// as a ValueError, which the route's `failures` list turns into a 500 whose text starts with
// "Failed to generate schema: ".
Response get_node_schema(const NodeRegistry& registry, const Request& req) {
    const std::string& node_type = req.path_param("node_type");
    if (!registry.contains(node_type)) throw not_in_registry(node_type);
    const nodes::NodeInfo& info = registry.get_node_info(node_type);
    if (!info.config_class) throw ValueError("the node type has no configuration type");
    return http::json_response(200, info.config_class->json_schema());
}

// All six groups, always in enumeration order: one field per group value.
const record::RecordTypePtr& node_groups_record() {
    // Built on the first call and kept until the process ends; the language makes this
    // initialisation safe when several threads call at once. The field names come from
    // node_group_enum, so the record follows that enumeration without a list of its own.
    static const auto type = [] {
        std::vector<record::Field> fields;
        for (const std::string& group : nodes::node_group_enum()->values)
            fields.push_back({.name = group,
                              .type = record::list_of(record::string_t()),
                              .description = "Node types of the group, in registration order"});
        return record::RecordType::make({.name = "NodeGroupsList", .fields = std::move(fields)});
    }();
    return type;
}

// The keys come from to_string(group) and must match the field names that node_groups_record takes
// from node_group_enum, because arrange lays the object out by that record.
Response list_node_groups(const NodeRegistry& registry) {
    bj::object out;
    for (const auto& [group, types] : registry.get_nodes_by_group()) {
        out[std::string(nodes::to_string(group))] = bj::value_from(types);
    }
    return http::json_response(200, node_groups_record()->arrange(std::move(out)));
}

// The test is for a substring of the lowered type text: `set` finds an input of type "DataSet",
// since "dataset" contains it. An empty text is found in every type text, so it takes each node
// type that has at least one input and leaves out those with none.
Response filter_nodes_by_input_type(const NodeRegistry& registry, const Request& req) {
    const std::string wanted = lower(req.param_string("input_type"));
    std::vector<NodeRegistryInfo> taken;
    // The elements are taken by non-const reference so that a match can be moved into `taken`;
    // `info` is not read after the move. A node type with several matching inputs is taken once,
    // because any_of gives one answer for the whole schema.
    for (NodeRegistryInfo& info : registry.list_public_nodes()) {
        const bool accepts =
            std::any_of(info.input_schema.begin(), info.input_schema.end(), [&](const auto& entry) {
                return lower(entry.second).find(wanted) != std::string::npos;
            });
        if (accepts) taken.push_back(std::move(info));
    }
    return http::json_response(200, group_node_infos(taken));
}

}  // namespace

// Only the registry is used, so the routes depend on `services.registry` staying alive and on no
// other service.
http::RouteGroup make_noderegistry_router(Services& services) {
    return make_noderegistry_router(services.registry);
}

http::RouteGroup make_noderegistry_router(const NodeRegistry& registry) {
    using http::ParamLocation;
    using http::ParamType;
    using http::ResponseDoc;
    // Each handler copies this pointer. The routes hold no copy of the catalog and read the
    // registry as it is when a request arrives.
    const NodeRegistry* r = &registry;
    const http::ParamDecl node_type_param{.name = "node_type",
                                          .location = ParamLocation::PATH,
                                          .description = "The node type's identifier"};

    http::RouteGroup group("/noderegistry", "noderegistry");
    group.add({.method = "GET",
               .path = "",
               .operation = "list_nodes",
               .description = "Node types grouped by catalog group, optionally searched by text "
                              "and tags.",
               .params = {{.name = "group",
                           .type = ParamType::ENUMERATION,
                           .description = "Only node types of this group",
                           .enum_type = nodes::node_group_enum()},
                          {.name = "query",
                           .description = "Text to look for in name, description and node type"},
                          {.name = "tags",
                           .type = ParamType::STRING_LIST,
                           .description = "Tags to match (any of them); repeat for several"}},
               .response = ResponseDoc::of(grouped_node_registry_type()),
               .handler = [r](Request& req) -> asio::awaitable<Response> {
                   // An awaitable's body starts only when it is awaited, and it reads `r` through
                   // the lambda object. The stored handler must therefore outlive every call it
                   // has started; the same holds for the other handlers here.
                   co_return list_node_types(*r, req);
               }});
    group.add({.method = "GET",
               .path = "/{node_type}",
               .operation = "get_node_info",
               .description = "The public description of one node type.",
               .params = {node_type_param},
               .response = ResponseDoc::of(NodeRegistryInfo::record_type()),
               .handler = [r](Request& req) -> asio::awaitable<Response> {
                   co_return get_node_info(*r, req);
               },
               .failures = {http::refusal(404)}});
    group.add({.method = "GET",
               .path = "/{node_type}/schema",
               .operation = "get_node_schema",
               .description = "The full JSON Schema of the node type's configuration record.",
               .params = {node_type_param},
               // The configuration schemas of the registered types are components of their
               // own, shown with the node bodies.
               .response = ResponseDoc::of_type(record::map_of(record::any_t())),
               .handler = [r](Request& req) -> asio::awaitable<Response> {
                   co_return get_node_schema(*r, req);
               },
               .failures = {http::refusal(404),
                            http::on<std::exception>(500, "Failed to generate schema: ")}});
    // This path has two segments and the second is "list", so it fits neither `/{node_type}` nor
    // `/{node_type}/schema`. A node type named "groups" would still be reached under its own two
    // routes. The filter path below is distinct in the same way.
    group.add({.method = "GET",
               .path = "/groups/list",
               .operation = "list_node_groups",
               .description = "All six groups with their node types in registration order.",
               .response = ResponseDoc::of(node_groups_record()),
               .handler = [r](Request&) -> asio::awaitable<Response> {
                   co_return list_node_groups(*r);
               }});
    group.add({.method = "GET",
               .path = "/filter/by-input-type",
               .operation = "filter_nodes_by_input_type",
               .description = "Node types with an input whose type text contains the given text, "
                              "ignoring case.",
               .params = {{.name = "input_type",
                           .required = true,
                           .description = "The input type to filter by (e.g., 'DataSet', 'list')"}},
               .response = ResponseDoc::of(grouped_node_registry_type()),
               .handler = [r](Request& req) -> asio::awaitable<Response> {
                   co_return filter_nodes_by_input_type(*r, req);
               }});
    return group;
}

}  // namespace ombrel::api
