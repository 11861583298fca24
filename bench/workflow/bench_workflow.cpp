// Cost of the workflow engine around its nodes, and of the execution order.
//
// 1. Runs of a 1 000-node chain and a 1 000-node fan-out/fan-in of trivial nodes (caching
//    off, no event subscriber), sequential and concurrent, against the baseline of calling
//    each node's own execute() directly with inputs prepared by hand, in the same order. The
//    difference per node is the engine's overhead (target: below 20 us).
// 2. get_execution_order on 10 000 nodes and 20 000 edges, indexed by source, against the
//    plain O(nodes x edges) scan of naive_order.cpp, with the same result checked.
// Medians of several rounds are printed.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "naive_order.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

#include "median.hpp"

namespace {

namespace asio = boost::asio;
using namespace ombrel;
using nodes::InputValues;
using nodes::OutputMap;
using nodes::Schema;
using workflow::NodeConnection;
using workflow::WorkflowGraph;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 1000;
constexpr int kRounds = 11;

// Gives its own id as a string; takes one string, a list of strings, or nothing.
class TrivialNode : public nodes::WorkflowNode {
  public:
    enum class Input { NONE, SINGLE, LIST };
    TrivialNode(std::string id, Input input)
        : WorkflowNode(id, nodes::node_config_type()->validate(
                               boost::json::object{{"name", id}, {"cache_enabled", false}})),
          input_(input) {}
    static const ClassInfo& info() {
        static const ClassInfo c("TrivialNode", {&WorkflowNode::base_class_info()});
        return c;
    }
    const ClassInfo& class_info() const override { return info(); }
    Schema get_input_schema() const override {
        switch (input_) {
            case Input::SINGLE:
                return {{"dataset", nodes::str_type()}};
            case Input::LIST:
                return {{"items", nodes::list_of(nodes::str_type())}};
            case Input::NONE:
                break;
        }
        return {};
    }
    Schema get_output_schema() const override { return {{"output", nodes::str_type()}}; }
    asio::awaitable<OutputMap> execute_impl(const InputValues&) override {
        OutputMap out;
        out.insert_or_assign("output",
                             nodes::NodeOutput{.data = nodes::Value(node_id), .metadata = {}});
        co_return out;
    }

  private:
    Input input_;
};

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    io.restart();
    return f.get();
}

using ombrel::bench::median;

double seconds_of(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string id_of(int i) {
    std::string id = "n";  // not "n" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on it
    id += std::to_string(i);
    return id;
}

std::shared_ptr<WorkflowGraph> chain_graph() {
    auto g =
        std::make_shared<WorkflowGraph>("bench_chain", workflow::WorkflowMetadata{.name = "c"});
    g->add_node(std::make_shared<TrivialNode>(id_of(0), TrivialNode::Input::NONE));
    for (int i = 1; i < kNodes; ++i) {
        g->add_node(std::make_shared<TrivialNode>(id_of(i), TrivialNode::Input::SINGLE));
        g->add_connection(
            NodeConnection{.source_node_id = id_of(i - 1), .target_node_id = id_of(i)});
    }
    return g;
}

std::shared_ptr<WorkflowGraph> fan_graph() {
    auto g = std::make_shared<WorkflowGraph>("bench_fan", workflow::WorkflowMetadata{.name = "f"});
    const std::string sink = id_of(kNodes - 1);
    g->add_node(std::make_shared<TrivialNode>(id_of(0), TrivialNode::Input::NONE));
    for (int i = 1; i < kNodes - 1; ++i)
        g->add_node(std::make_shared<TrivialNode>(id_of(i), TrivialNode::Input::SINGLE));
    g->add_node(std::make_shared<TrivialNode>(sink, TrivialNode::Input::LIST));
    for (int i = 1; i < kNodes - 1; ++i) {
        g->add_connection(NodeConnection{.source_node_id = id_of(0), .target_node_id = id_of(i)});
        g->add_connection(NodeConnection{
            .source_node_id = id_of(i), .target_node_id = sink, .target_input_key = "items"});
    }
    return g;
}

// Each node's execute() in order with inputs built by hand from its sources' outputs: what a
// run costs without the engine.
asio::awaitable<void> direct_calls(WorkflowGraph& g, std::vector<std::string> order) {
    for (const auto& id : order) {
        auto& node = *g.nodes.at(id);
        InputValues inputs;
        for (const auto& [key, list] : node.inputs) {
            nodes::ValueList values;
            for (const auto& in : list)
                values.push_back(g.nodes.at(in.source_node_id)->outputs->at(in.output_key).data);
            if (key == "items")
                inputs.insert_or_assign(key, nodes::Value(std::move(values)));
            else
                inputs.insert_or_assign(key, values.front());
        }
        co_await node.execute(inputs);
    }
}

void bench_runs(const char* shape, const std::shared_ptr<WorkflowGraph>& g) {
    asio::io_context io;
    const auto order = g->get_execution_order();
    for (bool parallel : {false, true}) {
        std::vector<double> engine, direct;
        for (int r = 0; r < kRounds; ++r) {
            direct.push_back(seconds_of([&] { run(io, direct_calls(*g, order)); }));
            engine.push_back(seconds_of([&] { run(io, g->execute(parallel)); }));
        }
        const double e = median(engine), d = median(direct);
        std::printf(
            "%-8s %-10s run %8.3f ms  direct %8.3f ms  ratio %5.2f  engine overhead %6.2f "
            "us/node\n",
            shape, parallel ? "concurrent" : "sequential", e * 1e3, d * 1e3, e / d,
            (e - d) / kNodes * 1e6);
    }
}

std::shared_ptr<WorkflowGraph> wide_graph(int node_count, int edge_count) {
    auto g =
        std::make_shared<WorkflowGraph>("bench_order", workflow::WorkflowMetadata{.name = "o"});
    for (int i = 0; i < node_count; ++i)
        g->add_node(std::make_shared<TrivialNode>(id_of(i), TrivialNode::Input::LIST));
    // Random forward edges (so no cycle), each joining a node to one up to 50 places later.
    // Filled in directly: add_connection's duplicate scan would make the set-up itself slow.
    std::mt19937 rng(42);
    std::set<std::pair<int, int>> seen;
    while (static_cast<int>(seen.size()) < edge_count) {
        const int from = std::uniform_int_distribution<int>(0, node_count - 2)(rng);
        const int to =
            std::min(node_count - 1, from + std::uniform_int_distribution<int>(1, 50)(rng));
        if (!seen.emplace(from, to).second) continue;
        g->connections.push_back(NodeConnection{.source_node_id = id_of(from),
                                                .target_node_id = id_of(to),
                                                .target_input_key = "items"});
        g->nodes.at(id_of(to))->add_input("items", id_of(from));
    }
    return g;
}

void bench_order() {
    auto g = wide_graph(10000, 20000);
    std::vector<double> indexed, naive;
    std::vector<std::string> fast_order, slow_order;
    for (int r = 0; r < 21; ++r)
        indexed.push_back(seconds_of([&] {
            g->execution_order.reset();
            fast_order = g->get_execution_order();
        }));
    for (int r = 0; r < 3; ++r)
        naive.push_back(seconds_of([&] { slow_order = bench::naive_execution_order(*g); }));
    if (fast_order != slow_order) {
        std::printf("execution orders differ\n");
        std::exit(1);
    }
    const double i = median(indexed), n = median(naive);
    std::printf(
        "order    10000 nodes, 20000 edges: indexed %8.3f ms  naive %9.3f ms  naive/indexed "
        "%7.1f\n",
        i * 1e3, n * 1e3, n / i);
}

}  // namespace

int main() {
    bench_runs("chain", chain_graph());
    bench_runs("fan", fan_graph());
    bench_order();
    return 0;
}
