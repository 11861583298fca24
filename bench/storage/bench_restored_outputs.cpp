// The outputs answer of a node holding a 100 000 x 21 data set, over HTTP on loopback, from the
// service as it runs (run_ombrel, built-in file_input node): restored from its store after a
// restart (the first request after each start reads the workflow and its outputs from the store
// and renders them) on SQLite and on PostgreSQL, beside the same first answer on the in-memory
// store in the same run (its kept text dropped by running the node again before each round,
// a cache hit that leaves the outputs as they are). Each figure is the median of several
// rounds; the ratio is the restored answer's time over the in-memory one's.
//
// PostgreSQL runs in a throw-away cluster of the benchmark's own (tests/support/pg_cluster);
// without PostgreSQL installed its line is left out.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "entry_test_support.hpp"
#include "http_test_client.hpp"

#include "median.hpp"

namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ombrel::testing::Child;
using ombrel::testing::HttpTestClient;

constexpr int ROUNDS = 5;
constexpr int ROWS = 100'000;
constexpr int PARAMETERS = 20;  // beside the design id: 21 columns

using Env = std::map<std::string, std::string>;

// Design data as a CSV file: the id, then ten design variables and ten objectives, seeded.
void write_designs(const fs::path& path) {
    std::ofstream out(path);
    out << "id";
    for (int c = 1; c <= PARAMETERS; ++c) out << ",p" << c;
    out << "\n";
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    char buffer[32];
    for (int r = 1; r <= ROWS; ++r) {
        out << r;
        for (int c = 1; c <= PARAMETERS; ++c) {
            std::snprintf(buffer, sizeof buffer, ",%.17g", value(random));
            out << buffer;
        }
        out << "\n";
    }
}

bj::object file_input_config() {
    bj::array variables, objectives;
    for (int c = 1; c <= PARAMETERS; ++c)
        (c <= PARAMETERS / 2 ? variables : objectives).emplace_back("p" + std::to_string(c));
    return {{"name", "Designs"},
            {"file_path", "designs.csv"},
            {"id_column", "id"},
            {"variable_columns", std::move(variables)},
            {"objective_columns", objectives}};
}

// One service process on a free port, stopped (SIGTERM) when it goes.
class Service {
  public:
    Service(const Env& env, const fs::path& dir)
        : port_(ombrel::testing::free_loopback_port()),
          child_(RUN_OMBREL_PATH, {"--port", std::to_string(port_), "--log-level", "warning"}, env,
                 dir) {
        if (ombrel::testing::health_once_up(port_).empty())
            throw std::runtime_error("the service did not start");
    }
    ~Service() {
        ::kill(child_.pid(), SIGTERM);
        child_.wait();
    }
    HttpTestClient client() const {
        return HttpTestClient(port_, "127.0.0.1", std::chrono::minutes(2));
    }

  private:
    unsigned short port_;
    Child child_;
};

// Makes the workflow and runs it; the outputs' path.
std::string build_workflow(const Service& service) {
    HttpTestClient c = service.client();
    const std::string wf(c.post_json("/workflows/", bj::object{{"name", "designs"}})
                             .json()
                             .at("workflow_id")
                             .as_string());
    const std::string node(
        c.post_json("/workflows/" + wf + "/nodes",
                    bj::object{{"node_type", "file_input"}, {"config", file_input_config()}})
            .json()
            .at("node_id")
            .as_string());
    const auto run = c.request("POST", "/workflows/" + wf + "/execute");
    if (run.status != 200) throw std::runtime_error("the run failed: " + run.body);
    return "/workflows/" + wf + "/nodes/" + node + "/outputs";
}

// Seconds of one GET of `path`, and the answer's body size.
std::pair<double, std::size_t> timed_get(const Service& service, const std::string& path) {
    HttpTestClient c = service.client();
    const auto start = Clock::now();
    const auto r = c.get(path);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.status != 200) throw std::runtime_error("outputs answered " + std::to_string(r.status));
    return {seconds, r.body.size()};
}

using ombrel::bench::median;

// The first answer after each of ROUNDS restarts on the same store; median seconds.
double restored(const Env& env, const fs::path& dir, std::size_t& bytes) {
    std::string path;
    {
        Service first(env, dir);
        path = build_workflow(first);
    }
    std::vector<double> seconds;
    for (int round = 0; round < ROUNDS; ++round) {
        Service again(env, dir);
        const auto [s, size] = timed_get(again, path);
        seconds.push_back(s);
        bytes = size;
    }
    return median(seconds);
}

// The first answer of the outputs as a run left them on the in-memory store; median seconds.
double in_memory(const Env& env, const fs::path& dir, std::size_t& bytes) {
    Service service(env, dir);
    const std::string path = build_workflow(service);
    const std::string rerun = path.substr(0, path.rfind('/')) + "/execute";
    std::vector<double> seconds;
    for (int round = 0; round < ROUNDS; ++round) {
        // A cache hit: the same outputs, their kept text dropped.
        if (service.client().request("POST", rerun).status != 200)
            throw std::runtime_error("the node's run failed");
        const auto [s, size] = timed_get(service, path);
        seconds.push_back(s);
        bytes = size;
    }
    return median(seconds);
}

Env stores(const std::string& type, Env extra) {
    extra["PATH"] = "/usr/bin:/bin";
    for (const char* variable :
         {"WORKFLOW_STORAGE_TYPE", "UI_STORE_STORAGE_TYPE", "DATASET_STORAGE_TYPE"})
        extra[variable] = type;
    return extra;
}

bool cluster(const char* action, const fs::path& state) {
    const std::string command =
        std::string(PG_CLUSTER_SCRIPT) + " " + action + " '" + state.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void print(const char* what, double seconds, std::size_t bytes, double baseline) {
    std::printf("%-38s %8.1f ms  %8.1f MB/s  (x%.2f the in-memory time)\n", what, seconds * 1e3,
                static_cast<double>(bytes) / 1e6 / seconds, seconds / baseline);
}

}  // namespace

int main() {
    const fs::path dir =
        fs::temp_directory_path() / ("bench_restored_outputs_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write_designs(dir / "designs.csv");
    std::size_t bytes = 0;
    const double memory = in_memory(stores("memory", {}), dir, bytes);
    std::printf(
        "first outputs answer of a %d x %d data set over HTTP (%zu bytes), median of %d "
        "rounds\n",
        ROWS, PARAMETERS + 1, bytes, ROUNDS);
    std::printf("%-38s %8.1f ms  %8.1f MB/s  (baseline)\n", "in-memory store, after the run",
                memory * 1e3, static_cast<double>(bytes) / 1e6 / memory);

    const double sqlite =
        restored(stores("sqlite", {{"OMBREL_SQLITE_PATH", "bench.sqlite3"}}), dir, bytes);
    print("SQLite, restored after a restart", sqlite, bytes, memory);

    if (cluster("start", dir / "pg")) {
        std::string url;
        std::getline(std::ifstream(dir / "pg" / "url"), url);
        const double postgres =
            restored(stores("postgres", {{"OMBREL_POSTGRES_URL", url}}), dir, bytes);
        print("PostgreSQL, restored after a restart", postgres, bytes, memory);
        cluster("stop", dir / "pg");
    } else {
        std::printf("(PostgreSQL not measured: no cluster could be started)\n");
    }
    fs::remove_all(dir);
    return 0;
}
