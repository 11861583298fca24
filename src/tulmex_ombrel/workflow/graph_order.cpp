// Ordering, cycle check and reachability. Edges are indexed by source once per call, so each
// costs O(nodes + edges) instead of a scan of the whole edge list per node.
#include <deque>
#include <unordered_map>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::workflow {

namespace {

constexpr const char* kCycleMessage = "Workflow contains cycles and cannot be executed";

// Nodes by position in node order; for each, the targets of its outgoing edges in edge order
// (an edge counts once per occurrence, so parallel edges appear twice).
struct EdgeIndex {
    std::vector<const std::string*> ids;
    std::vector<std::vector<std::size_t>> targets;
    std::vector<std::size_t> in_degree;

    explicit EdgeIndex(const WorkflowGraph& g) {
        std::unordered_map<std::string_view, std::size_t> position;
        position.reserve(g.nodes.size());
        for (const auto& entry : g.nodes) {
            position.emplace(entry.first, ids.size());
            ids.push_back(&entry.first);
        }
        targets.resize(ids.size());
        in_degree.assign(ids.size(), 0);
        for (const auto& c : g.connections) {
            auto s = position.find(c.source_node_id);
            auto t = position.find(c.target_node_id);
            // Every edge joins two nodes of the graph; a stray one could not be ordered anyway.
            if (s == position.end() || t == position.end()) continue;
            targets[s->second].push_back(t->second);
            ++in_degree[t->second];
        }
    }
};

// Nodes reachable from `start` along `next`, without recursion so that long chains cannot
// exhaust the stack; ends on cycles because each node is entered once.
std::set<std::string> reachable(
    const std::string& start,
    const std::unordered_map<std::string, std::vector<const std::string*>>& next) {
    std::set<std::string> seen;
    std::vector<const std::string*> stack{&start};
    while (!stack.empty()) {
        const std::string* id = stack.back();
        stack.pop_back();
        auto it = next.find(*id);
        if (it == next.end()) continue;
        for (const std::string* n : it->second)
            if (seen.insert(*n).second) stack.push_back(n);
    }
    return seen;
}

}  // namespace

std::set<std::string> WorkflowGraph::get_dependencies(const std::string& node_id) const {
    std::unordered_map<std::string, std::vector<const std::string*>> sources;
    for (const auto& c : connections) sources[c.target_node_id].push_back(&c.source_node_id);
    return reachable(node_id, sources);
}

std::set<std::string> WorkflowGraph::get_dependents(const std::string& node_id) const {
    std::unordered_map<std::string, std::vector<const std::string*>> targets;
    for (const auto& c : connections) targets[c.source_node_id].push_back(&c.target_node_id);
    return reachable(node_id, targets);
}

bool WorkflowGraph::validate_dag() const {
    const EdgeIndex index(*this);
    const std::size_t n = index.ids.size();
    enum class Mark { NEW, ON_PATH, DONE };
    std::vector<Mark> mark(n, Mark::NEW);
    // Depth-first search with an explicit stack of (node, next edge to take).
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    for (std::size_t root = 0; root < n; ++root) {
        if (mark[root] != Mark::NEW) continue;
        mark[root] = Mark::ON_PATH;
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            if (next == index.targets[node].size()) {
                mark[node] = Mark::DONE;
                stack.pop_back();
                continue;
            }
            const std::size_t target = index.targets[node][next++];
            if (mark[target] == Mark::ON_PATH) return false;
            if (mark[target] == Mark::NEW) {
                mark[target] = Mark::ON_PATH;
                stack.emplace_back(target, 0);
            }
        }
    }
    return true;
}

std::vector<std::string> WorkflowGraph::get_execution_order() {
    if (execution_order) return *execution_order;
    // Kahn's algorithm leaves nodes unordered exactly when the edges hold a cycle, so it is
    // also the cycle check; one index serves both.
    EdgeIndex index(*this);
    std::deque<std::size_t> queue;
    for (std::size_t i = 0; i < index.ids.size(); ++i)
        if (index.in_degree[i] == 0) queue.push_back(i);
    std::vector<std::string> order;
    order.reserve(index.ids.size());
    while (!queue.empty()) {
        const std::size_t node = queue.front();
        queue.pop_front();
        order.push_back(*index.ids[node]);
        for (std::size_t target : index.targets[node])
            if (--index.in_degree[target] == 0) queue.push_back(target);
    }
    if (order.size() < nodes.size()) throw ValueError(kCycleMessage);
    execution_order = order;
    return order;
}

}  // namespace ombrel::workflow
