// Store operations per second, the SQLite and PostgreSQL back ends beside the in-memory store
// measured in the same run, with the ratio of each to it:
//   - UI strings: writes and reads, one after another (each awaited before the next, as one
//     request does) and eight at a time (as concurrent requests do);
//   - data sets of 1 000 designs x 21 columns: writes and reads;
//   - a workflow of five nodes with their outputs: saves, what every edit and every finished
//     node of a run costs (reads hand out the kept graph in both back ends, once read).
// Medians of a few rounds. PostgreSQL runs in a throw-away cluster of its own on loopback
// (tests/support/pg_cluster, with fsync off as in the tests); without PostgreSQL installed its
// column is left out.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/storage/dataset_memory.hpp"
#include "tulmex_ombrel/storage/dataset_postgres.hpp"
#include "tulmex_ombrel/storage/dataset_sqlite.hpp"
#include "tulmex_ombrel/storage/postgres_database.hpp"
#include "tulmex_ombrel/storage/sqlite_file.hpp"
#include "tulmex_ombrel/storage/ui_store_memory.hpp"
#include "tulmex_ombrel/storage/ui_store_postgres.hpp"
#include "tulmex_ombrel/storage/ui_store_sqlite.hpp"
#include "tulmex_ombrel/storage/workflow_memory.hpp"
#include "tulmex_ombrel/storage/workflow_postgres.hpp"
#include "tulmex_ombrel/storage/workflow_sqlite.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace {

namespace asio = boost::asio;
using namespace ombrel;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;
constexpr int KEYS = 100;
const std::string TEXT = R"({"theme": "dark", "layout": "grid", "panels": [1, 2, 3]})";

using Op = std::function<asio::awaitable<void>(int i)>;

// `ops` operations spread over `lanes` coroutines on one loop; operations per second.
double rate(const Op& op, int ops, int lanes) {
    asio::io_context io;
    const auto start = Clock::now();
    for (int lane = 0; lane < lanes; ++lane) {
        auto run_lane = [&op, lane, lanes, ops]() -> asio::awaitable<void> {
            for (int i = lane; i < ops; i += lanes) co_await op(i);
        };
        asio::co_spawn(io, run_lane(), asio::detached);
    }
    io.run();
    return ops / std::chrono::duration<double>(Clock::now() - start).count();
}

double median_rate(const Op& op, int ops, int lanes = 1) {
    std::vector<double> rates;
    for (int r = 0; r < ROUNDS; ++r) rates.push_back(rate(op, ops, lanes));
    std::sort(rates.begin(), rates.end());
    return rates[ROUNDS / 2];
}

void print(const char* what, double memory, double sqlite, std::optional<double> postgres) {
    std::printf("%-34s memory %10.0f/s  sqlite %8.0f/s (x%.2g)", what, memory, sqlite,
                sqlite / memory);
    if (postgres) std::printf("  postgres %8.0f/s (x%.2g)", *postgres, *postgres / memory);
    std::printf("\n");
}

// A throw-away cluster for the run: started here, stopped and removed at the end.
class Cluster {
  public:
    explicit Cluster(std::filesystem::path state) : state_(std::move(state)) {
        if (run("start")) std::getline(std::ifstream(state_ / "url"), url_);
    }
    ~Cluster() { run("stop"); }
    const std::string& url() const { return url_; }

  private:
    bool run(const char* action) {
        const std::string command = std::string(PG_CLUSTER_SCRIPT) + " " + action + " '" +
                                    state_.string() + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    std::filesystem::path state_;
    std::string url_;
};

struct UiFigures {
    double write_1, write_8, read_1, read_8;
};

UiFigures measure_ui(storage::UIStoreStorage& store) {
    Op write = [&store](int i) -> asio::awaitable<void> {
        co_await store.store_ui_data("key-" + std::to_string(i % KEYS), TEXT);
    };
    Op read = [&store](int i) -> asio::awaitable<void> {
        (void)co_await store.get_ui_data("key-" + std::to_string(i % KEYS));
    };
    return {median_rate(write, 4000), median_rate(write, 4000, 8), median_rate(read, 4000),
            median_rate(read, 4000, 8)};
}

std::shared_ptr<models::DataSet> designs(Eigen::Index rows) {
    auto registry = std::make_shared<models::ParameterRegistry>();
    std::vector<std::int64_t> ids{0};
    for (int c = 1; c < 21; ++c)
        ids.push_back(registry->add_parameter(
            fmt::format("p{}", c),
            c < 11 ? models::ParameterType::DESIGN_VARIABLE : models::ParameterType::EVALUATION));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    models::Matrix m(rows, 21);
    for (Eigen::Index r = 0; r < rows; ++r) {
        m(r, 0) = static_cast<double>(r + 1);
        for (int c = 1; c < 21; ++c) m(r, c) = value(random);
    }
    return std::make_shared<models::DataSet>("designs", m, ids, registry);
}

std::pair<double, double> measure_datasets(storage::DataSetStorage& store) {
    const auto d = designs(1000);
    Op write = [&](int i) -> asio::awaitable<void> { co_await store.store_dataset(i % KEYS, d); };
    Op read = [&](int i) -> asio::awaitable<void> { (void)co_await store.get_dataset(i % KEYS); };
    return {median_rate(write, 400), median_rate(read, 400)};
}

// A node that is never run: it holds outputs put into its cache, as a run leaves them.
class HeldNode : public nodes::WorkflowNode {
  public:
    explicit HeldNode(std::string id)
        : WorkflowNode(id, nodes::node_config_type()->validate(boost::json::object{{"name", id}})) {
    }
    static const ClassInfo& info() {
        static const ClassInfo c("HeldNode", {&WorkflowNode::base_class_info()});
        return c;
    }
    const ClassInfo& class_info() const override { return info(); }
    nodes::Schema get_input_schema() const override { return {}; }
    nodes::Schema get_output_schema() const override { return {{"output", nodes::dataset_type()}}; }
    asio::awaitable<nodes::OutputMap> execute_impl(const nodes::InputValues&) override {
        co_return nodes::OutputMap{};
    }
};

// Saves of a five-node workflow whose nodes hold a 1 000 x 21 data set each: the outputs are
// written once, by cache key; every later save writes the document.
double measure_workflow_saves(storage::WorkflowStorage& store) {
    auto graph = std::make_shared<workflow::WorkflowGraph>(
        "workflow_1", workflow::WorkflowMetadata{.name = "bench"});
    for (int n = 0; n < 5; ++n) {
        auto node = std::make_shared<HeldNode>("node_" + std::to_string(n));
        nodes::OutputMap outputs;
        outputs.insert_or_assign("output", nodes::NodeOutput{.data = designs(1000)});
        node->set_cached_output(std::string(64, static_cast<char>('a' + n)),
                                std::make_shared<const nodes::OutputMap>(std::move(outputs)));
        node->outputs = node->cache.begin()->second;
        node->status = nodes::NodeStatus::COMPLETED;
        graph->add_node(node);
    }
    asio::io_context io;
    asio::co_spawn(io, store.store_workflow("workflow_1", graph), asio::detached);
    io.run();
    Op save = [&](int) -> asio::awaitable<void> {
        (void)co_await store.save_workflow("workflow_1", graph);
    };
    return median_rate(save, 1000);
}

}  // namespace

int main() {
    const auto dir =
        std::filesystem::temp_directory_path() / ("bench_stores_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = std::make_shared<storage::SqliteFile>(dir / "bench.sqlite3");
    std::optional<Cluster> cluster(std::in_place, dir / "pg");
    std::shared_ptr<storage::PostgresDatabase> db;
    if (!cluster->url().empty())
        db = std::make_shared<storage::PostgresDatabase>(cluster->url());
    else
        std::printf("(PostgreSQL not measured: no cluster could be started)\n");
    auto measured = [&](auto measure, auto make) -> std::optional<decltype(measure(*make()))> {
        if (!db) return std::nullopt;
        auto store = make();
        return measure(*store);
    };

    storage::InMemoryUIStoreStorage ui_memory;
    storage::SqliteUIStoreStorage ui_sqlite(file);
    const UiFigures um = measure_ui(ui_memory), us = measure_ui(ui_sqlite);
    const auto up =
        measured(measure_ui, [&] { return std::make_unique<storage::PostgresUIStoreStorage>(db); });
    auto pick = [](const auto& figures, auto member) {
        return figures ? std::optional<double>((*figures).*member) : std::nullopt;
    };
    print("UI string writes", um.write_1, us.write_1, pick(up, &UiFigures::write_1));
    print("UI string writes, 8 at a time", um.write_8, us.write_8, pick(up, &UiFigures::write_8));
    print("UI string reads", um.read_1, us.read_1, pick(up, &UiFigures::read_1));
    print("UI string reads, 8 at a time", um.read_8, us.read_8, pick(up, &UiFigures::read_8));

    storage::InMemoryDataSetStorage ds_memory;
    storage::SqliteDataSetStorage ds_sqlite(file);
    const auto [dm_write, dm_read] = measure_datasets(ds_memory);
    const auto [ds_write, ds_read] = measure_datasets(ds_sqlite);
    const auto dp = measured(measure_datasets,
                             [&] { return std::make_unique<storage::PostgresDataSetStorage>(db); });
    print("data set writes (1000 x 21)", dm_write, ds_write,
          dp ? std::optional<double>(dp->first) : std::nullopt);
    print("data set reads (1000 x 21)", dm_read, ds_read,
          dp ? std::optional<double>(dp->second) : std::nullopt);

    storage::InMemoryWorkflowStorage wf_memory;
    storage::SqliteWorkflowStorage wf_sqlite(file);
    print("workflow saves (5 nodes)", measure_workflow_saves(wf_memory),
          measure_workflow_saves(wf_sqlite), measured(measure_workflow_saves, [&] {
              return std::make_unique<storage::PostgresWorkflowStorage>(db, false);
          }));

    db.reset();
    cluster.reset();
    file.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
