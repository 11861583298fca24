// Serves the workflow route groups for workflow_reads.sh, with what it measures set up first:
//   a workflow of 50 chained nodes            (GET /workflows/{id}, GET /workflows/{id}/nodes)
//   a node holding a 100 000 x 21 data set    (GET /workflows/{id}/nodes/{node}/outputs)
//   GET /health                               (the baseline of the two reads)
//   GET /bench/blob                           (the outputs answer's text, prebuilt: its baseline)
// Prints "READY <port> <workflow> <big workflow> <big node> <answer bytes> <writer MB/s>" once
// set up (the last figure: DataSet::append_json_text alone, median of 5), and serves until
// SIGINT or SIGTERM.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/application.hpp"
#include "platform/http/server.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/workflow_connections.hpp"
#include "tulmex_ombrel/api/workflow_core.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/api/workflow_events.hpp"
#include "tulmex_ombrel/api/workflow_execution.hpp"
#include "tulmex_ombrel/api/workflow_nodes.hpp"
#include "tulmex_ombrel/api/workflow_surrogates.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace ombrel;

// Two node types are registered, then set_up runs as a coroutine on the server's own context: it
// builds a chain workflow and a table workflow in the execution engine, runs both, and fetches the
// outputs answer through the application itself. A Setup object is shared between main, that
// coroutine and the blob route, which is registered before its text exists. The port is already
// listening while this goes on, so the READY line, printed last, is what tells a client that the
// measured data is there.
constexpr int CHAIN_NODES = 50;
constexpr Eigen::Index ROWS = 100'000;
constexpr Eigen::Index COLUMNS = 21;  // the design id and 20 parameters

// The static is built on the first call and reused, so registration and both validate() uses in
// set_up work from one record type. Since gain defaults to 1.0, set_up can pass objects that hold
// only a name.
const record::RecordTypePtr& bench_config() {
    static const auto t = nodes::derive_config_type(
        {.name = "BenchConfig",
         .fields = {{.name = "gain", .type = record::number_t(), .default_value = 1.0}}});
    return t;
}

// The key "output" has to match the output schemas of both node types and the at("output") lookup
// in set_up.
nodes::OutputMap one_output(nodes::Value v) {
    nodes::OutputMap out;
    out.insert_or_assign("output",
                         nodes::NodeOutput{.data = std::move(v), .metadata = std::nullopt});
    return out;
}

class ChainNode : public nodes::WorkflowNode {
  public:
    OMBREL_NODE_CLASS(BenchChainNode)
    using WorkflowNode::WorkflowNode;
    // The input is called dataset but is a float, the same type as the output, so one node's
    // output can feed the next.
    nodes::Schema get_input_schema() const override { return {{"dataset", nodes::float_type()}}; }
    nodes::Schema get_output_schema() const override { return {{"output", nodes::float_type()}}; }
    // The first node of the chain has no incoming edge, so nothing supplies its declared input;
    // accepting any inputs lets it run all the same.
    bool validate_inputs(const nodes::InputValues&) const override { return true; }
    asio::awaitable<nodes::OutputMap> execute_impl(const nodes::InputValues&) override {
        co_return one_output(config.get_double("gain"));
    }
};

class TableNode : public nodes::WorkflowNode {
  public:
    OMBREL_NODE_CLASS(BenchTableNode)
    using WorkflowNode::WorkflowNode;
    // With no inputs this node depends on no other, which is why set_up can run it alone with
    // execute_node.
    nodes::Schema get_input_schema() const override { return {}; }
    nodes::Schema get_output_schema() const override { return {{"output", nodes::dataset_type()}}; }
    asio::awaitable<nodes::OutputMap> execute_impl(const nodes::InputValues&) override {
        auto registry = std::make_shared<models::ParameterRegistry>();
        // One id per matrix column: 0 stands for the design id in column 0, and the registry hands
        // out the other 20 in column order.
        std::vector<std::int64_t> ids{0};
        // x1 to x15 become design variables and x16 to x20 evaluations.
        for (Eigen::Index p = 1; p < COLUMNS; ++p)
            ids.push_back(registry->add_parameter(
                "x" + std::to_string(p),
                p > 15 ? models::ParameterType::EVALUATION : models::ParameterType::DESIGN_VARIABLE,
                {.lower_bound = -1.0, .upper_bound = 1.0}));
        models::Matrix m(ROWS, COLUMNS);
        // A fixed start value gives the same table, and so the same numbers to write, on every
        // run.
        std::uint64_t state = 42;
        for (Eigen::Index r = 0; r < ROWS; ++r) {
            m(r, 0) = static_cast<double>(r + 1);
            for (Eigen::Index c = 1; c < COLUMNS; ++c) {
                // The unsigned product wraps modulo 2^64, which the generator relies on. The shift
                // by 11 leaves 53 bits, as many as a double holds exactly; dividing by 2^52 gives
                // [0, 2) and subtracting 1 gives [-1, 1). A shifted value of 2^52 thus becomes
                // 0.0.
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                // Values like design data: about 17 significant digits in [-1, 1).
                m(r, c) = static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
            }
        }
        co_return one_output(
            std::make_shared<models::DataSet>("table", std::move(m), std::move(ids), registry));
    }
};

void register_types() {
    auto& registry = nodes::get_node_registry();
    auto metadata = [](std::string type) {
        return nodes::NodeMetadata{.node_type = type,
                                   .name = type,
                                   .description = "benchmark node",
                                   .group = nodes::NodeGroup::PROCESSING,
                                   .version = "1.0.0",
                                   .tags = {}};
    };
    registry.register_node("bench_chain", nodes::plugin::node_class<ChainNode>().node_class,
                           bench_config(), metadata("bench_chain"));
    registry.register_node("bench_table", nodes::plugin::node_class<TableNode>().node_class,
                           bench_config(), metadata("bench_table"));
}

// The blob string is allocated together with the struct so that the route can hold it before it is
// filled. Later code must assign through the pointer; putting a new pointer here would leave the
// route with the old, empty string.
struct Setup {
    std::string workflow, big_workflow, big_node;
    std::shared_ptr<std::string> blob = std::make_shared<std::string>();
};

// The application is taken by reference and must outlive the coroutine; main keeps it on its stack
// for as long as the server runs. An exception from any step leaves the coroutine and reaches the
// completion handler in main.
asio::awaitable<void> set_up(http::Application& app, unsigned short port,
                             std::shared_ptr<Setup> setup) {
    auto& engine = api::get_execution_engine();
    setup->workflow = "workflow_bench_chain";
    workflow::WorkflowMetadata chain_meta{.name = "fifty nodes"};
    auto chain = co_await engine.create_workflow(setup->workflow, chain_meta);
    for (int i = 0; i < CHAIN_NODES; ++i) {
        const std::string id = "node_" + std::to_string(i);
        auto config = bench_config()->validate(bj::object{{"name", "Chain " + std::to_string(i)}});
        chain->add_node(std::make_shared<ChainNode>(id, config));
        // Both ends of an edge are already in the workflow when it is added. The 50 nodes get 49
        // edges: i = 1 links node_0 to node_1, and node_0 itself has no source.
        if (i > 0) {
            const workflow::NodeConnection edge{.source_node_id = "node_" + std::to_string(i - 1),
                                                .target_node_id = id};
            chain->add_connection(edge);
        }
    }
    // The chain is run before READY is printed, so the measured reads see a workflow that has been
    // executed.
    co_await chain->execute(false);

    setup->big_workflow = "workflow_bench_table";
    setup->big_node = "node_table";
    workflow::WorkflowMetadata big_meta{.name = "one big table"};
    auto big = co_await engine.create_workflow(setup->big_workflow, big_meta);
    auto config = bench_config()->validate(bj::object{{"name", "Table"}});
    big->add_node(std::make_shared<TableNode>(setup->big_node, config));
    // The request below and the writer measurement after it both read this node's stored outputs,
    // so it has to run first.
    co_await big->execute_node(setup->big_node);

    // The baseline body: the outputs answer itself, made once through the application.
    http::Request req;
    req.method = "GET";
    http::parse_target(
        req, "/workflows/" + setup->big_workflow + "/nodes/" + setup->big_node + "/outputs");
    http::Response res = co_await app.handle(req);
    if (res.stream) {
        // A large answer is streamed: its pieces make the blob.
        struct Gather final : http::StreamWriter {
            // This refers to the blob's string itself, so the pieces land there directly, in the
            // order they are written.
            std::string& out;
            explicit Gather(std::string& o) : out(o) {}
            asio::awaitable<void> write(std::string piece) override {
                out += piece;
                co_return;
            }
            asio::awaitable<void> write_all(std::vector<http::SharedPiece> pieces) override {
                for (const auto& piece : pieces) out += *piece;
                co_return;
            }
        } gather(*setup->blob);
        // Waiting for the end of the stream makes the blob complete before its size is printed.
        co_await res.stream(gather);
    } else {
        *setup->blob = std::move(res.body);
    }

    // The data-set writer alone, for the script to show what bounds the outputs answer.
    const auto& table =
        (*big->nodes.find(setup->big_node))->outputs->at("output").data.as_dataset();
    std::vector<double> rates;
    for (int run = 0; run < 5; ++run) {
        // Each run starts from an empty string, so the time includes growing the buffer.
        std::string text;
        const auto start = std::chrono::steady_clock::now();
        table->append_json_text(text);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Megabytes are decimal: 40 000 000 bytes in 0.1 s give 400 MB/s.
        rates.push_back(static_cast<double>(text.size()) / 1e6 / took.count());
    }
    // Sorting puts the median of the five rates at index 5 / 2 = 2.
    std::sort(rates.begin(), rates.end());

    std::printf("READY %u %s %s %s %zu %.0f\n", static_cast<unsigned>(port),
                setup->workflow.c_str(), setup->big_workflow.c_str(), setup->big_node.c_str(),
                setup->blob->size(), rates[rates.size() / 2]);
    // Stdout is fully buffered when it goes to a pipe, and the process keeps serving, so without
    // the flush the reader could wait for this line indefinitely.
    std::fflush(stdout);
}

}  // namespace

int main() {
    register_types();
    auto setup = std::make_shared<Setup>();
    http::Application app({.title = "Workflow API benchmark", .version = "1.0.0"});
    api::Services& services = api::process_services();
    app.include(api::make_workflow_core_router(services));
    app.include(api::make_workflow_nodes_router(services));
    app.include(api::make_workflow_connections_router(services));
    app.include(api::make_workflow_execution_router(services));
    app.include(api::make_workflow_surrogates_router(services));
    app.include(api::make_workflow_events_router(services));
    app.add_route({.method = "GET",
                   .path = "/health",
                   .operation = "health_check",
                   .handler = [](http::Request&) -> asio::awaitable<http::Response> {
                       co_return http::json_response(200, bj::object{{"status", "healthy"}});
                   }});
    // The handler captures the shared pointer and not the text: the string is still empty here,
    // and set_up fills that same string later.
    app.add_route(
        {.method = "GET",
         .path = "/bench/blob",
         .operation = "blob",
         .handler = [blob = setup->blob](http::Request&) -> asio::awaitable<http::Response> {
             co_return http::text_response(200, *blob, "application/json");
         }});

    http::ServerOptions options;
    // Port 0 lets the system choose a free port; listen() returns the one chosen.
    options.port = 0;
    options.access_log = false;
    options.log_level = "warning";
    http::Server server(app, options);
    const unsigned short port = server.listen();
    // listen() comes first because set_up needs the port for its READY line. The coroutine makes
    // progress only once run() drives the context, and the handler gets a null pointer when it
    // succeeds.
    asio::co_spawn(server.context(), set_up(app, port, setup), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "set-up failed: %s\n", error.what());
        }
        // Without this exit the server would go on running after a failed set-up and READY would
        // never be printed.
        std::exit(1);
    });
    server.run();
    return 0;
}
