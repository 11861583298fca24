#pragma once
// The answer record of the grouped catalog routes, and the grouping itself.
#include <boost/json/object.hpp>
#include <vector>

#include "platform/record/record.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"

namespace ombrel::api {

// GroupedNodeRegistry {groups: group value -> list of NodeRegistryInfo}.
const record::RecordTypePtr& grouped_node_registry_type();

// {"groups": {...}}: groups in the order of their first record, each group's records in list
// order, groups without records left out; an empty list gives {"groups": {}}.
boost::json::object group_node_infos(const std::vector<nodes::NodeRegistryInfo>& infos);

}  // namespace ombrel::api
