/*
 * Rejects cyclic workflow graphs by depth-first search, then orders the nodes by repeatedly
 * releasing those whose incoming edges are all used up. The ordering runs the cycle check first
 * and throws ValueError if it fails. Ties follow the iteration order of graph.nodes, then that of
 * graph.connections.
 */
#include "naive_order.hpp"

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "platform/support/error.hpp"

namespace ombrel::bench {

namespace {

struct Search {
    const workflow::WorkflowGraph& graph;
    std::unordered_set<std::string> visited;
    std::unordered_set<std::string> on_path;

    // Recursion depth is the longest path; the benchmark's graphs keep it small.
    bool has_cycle_from(const std::string& id) {
        visited.insert(id);
        on_path.insert(id);
        for (const auto& c : graph.connections) {
            if (c.source_node_id != id) continue;
            if (!visited.contains(c.target_node_id)) {
                if (has_cycle_from(c.target_node_id)) return true;
            } else if (on_path.contains(c.target_node_id)) {
                return true;
            }
        }
        // Leaving the path but staying visited lets branches rejoin: with A->B, A->C, B->D, C->D,
        // the second arrival at D is no cycle.
        on_path.erase(id);
        return false;
    }
};

}  // namespace

bool naive_validate_dag(const workflow::WorkflowGraph& graph) {
    Search search{graph, {}, {}};
    for (const auto& entry : graph.nodes)
        if (!search.visited.contains(entry.first) && search.has_cycle_from(entry.first))
            return false;
    return true;
}

std::vector<std::string> naive_execution_order(const workflow::WorkflowGraph& graph) {
    if (!naive_validate_dag(graph))
        throw ValueError("Workflow contains cycles and cannot be executed");
    std::unordered_map<std::string, std::size_t> in_degree;
    for (const auto& entry : graph.nodes) {
        std::size_t n = 0;
        // Parallel edges count separately here and are decremented separately below, so two A->B
        // edges give B 2, then 1, then 0.
        for (const auto& c : graph.connections)
            if (c.target_node_id == entry.first) ++n;
        in_degree[entry.first] = n;
    }
    std::deque<std::string> queue;
    for (const auto& entry : graph.nodes)
        if (in_degree[entry.first] == 0) queue.push_back(entry.first);
    std::vector<std::string> order;
    while (!queue.empty()) {
        std::string id = queue.front();
        queue.pop_front();
        for (const auto& c : graph.connections)
            if (c.source_node_id == id && --in_degree[c.target_node_id] == 0)
                queue.push_back(c.target_node_id);
        // Moved only now, because the scan above still compares against id.
        order.push_back(std::move(id));
    }
    // An edge from a source absent from graph.nodes is never used up, so its target stays out of
    // order.
    if (order.size() < graph.nodes.size())
        throw ValueError("Workflow contains cycles and cannot be executed");
    return order;
}

}  // namespace ombrel::bench
