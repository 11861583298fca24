#pragma once
// The execution order computed the plain way, scanning the whole edge list for every node
// (O(nodes x edges)): the baseline that the indexed WorkflowGraph::get_execution_order is
// measured against. Same results, same order, same refusal of cycles.
#include <string>
#include <vector>

#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::bench {

bool naive_validate_dag(const workflow::WorkflowGraph& graph);
std::vector<std::string> naive_execution_order(const workflow::WorkflowGraph& graph);

}  // namespace ombrel::bench
