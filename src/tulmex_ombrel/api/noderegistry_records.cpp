// The grouped catalog record and the grouping of node types.
#include "tulmex_ombrel/api/noderegistry_records.hpp"

#include <boost/json/array.hpp>
#include <string>

namespace ombrel::api {

namespace bj = boost::json;

const record::RecordTypePtr& grouped_node_registry_type() {
    using namespace record;
    static const RecordTypePtr type = RecordType::make({
        .name = "GroupedNodeRegistry",
        .description = "Node types organized by catalog group",
        .fields = {{.name = "groups",
                    .type = map_of(list_of(record_of(nodes::NodeRegistryInfo::record_type()))),
                    .description =
                        "Nodes organized by group (Input, Processing, Surrogate, etc.)"}},
    });
    return type;
}

bj::object group_node_infos(const std::vector<nodes::NodeRegistryInfo>& infos) {
    bj::object groups;
    for (const nodes::NodeRegistryInfo& info : infos) {
        // A new key goes to the end of a Boost.JSON object: the order of first appearance.
        bj::value& list = groups[std::string(nodes::to_string(info.group))];
        if (!list.is_array()) list = bj::array{};
        list.as_array().emplace_back(info.to_json());
    }
    return grouped_node_registry_type()->arrange({{"groups", std::move(groups)}});
}

}  // namespace ombrel::api
