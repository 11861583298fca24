// Several processes of the service on one database of the throw-away cluster (the pg_cluster
// fixture): worker processes sharing a port, and two instances on ports of their own that show
// one state, pass events between them and stop promptly.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "entry_test_support.hpp"
#include "pg_cluster_url.hpp"
#include "platform/pg/connection.hpp"
#include "stream_test_client.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace bj = boost::json;
using namespace ombrel::testing;
using namespace std::chrono_literals;

namespace {

const char* const DATABASE = "several_instances_test";

// The children of a process, as the kernel lists them.
std::set<pid_t> children_of(pid_t parent) {
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                     "/children");
    std::set<pid_t> out;
    for (pid_t pid; in >> pid;) out.insert(pid);
    return out;
}

// The children once there are `count` of them (polling while they start), or what there is.
std::set<pid_t> wait_for_children(pid_t parent, std::size_t count) {
    std::set<pid_t> seen;
    for (int i = 0; i < 200 && (seen = children_of(parent)).size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return seen;
}

bool running(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

class SeveralInstances : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string cluster = pg_cluster_url();
        if (cluster.empty()) GTEST_SKIP() << "no test cluster (OMBREL_TEST_PG_URL_FILE unset)";
        // A fresh database, so every test starts from an empty state.
        asio::io_context io;
        std::exception_ptr failure;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto admin = co_await ombrel::pg::Connection::open(io.get_executor(), cluster);
                co_await admin->execute(std::string("DROP DATABASE IF EXISTS ") + DATABASE +
                                        " WITH (FORCE)");
                co_await admin->execute(std::string("CREATE DATABASE ") + DATABASE);
            },
            [&](std::exception_ptr e) { failure = e; });
        io.run();
        if (failure) std::rethrow_exception(failure);
        url_ = pg_database_url(cluster, DATABASE);
        dir_ = fs::temp_directory_path() /
               ("several_instances_test_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // The environment of an instance whose every store is in the test's database.
    std::map<std::string, std::string> on_postgres() const {
        return {{"PATH", "/usr/bin:/bin"},
                {"DATASET_STORAGE_TYPE", "postgres"},
                {"WORKFLOW_STORAGE_TYPE", "postgres"},
                {"UI_STORE_STORAGE_TYPE", "postgres"},
                {"OMBREL_POSTGRES_URL", url_}};
    }

    // One instance on a port of its own, serving once this returns.
    struct Instance {
        unsigned short port;
        std::unique_ptr<Child> child;
        HttpTestClient client() const { return HttpTestClient(port); }
    };
    Instance start_instance() const {
        const unsigned short port = free_loopback_port();
        auto child = std::make_unique<Child>(
            RUN_OMBREL_PATH, std::vector<std::string>{"--port", std::to_string(port)},
            on_postgres(), dir_);
        EXPECT_EQ(health_once_up(port), "{\"status\":\"healthy\"}");
        return {port, std::move(child)};
    }
    // SIGTERM ends the instance at once and cleanly, whatever it listens to: a hang fails here
    // instead of holding up the test.
    static void stop(Instance& instance) {
        ::kill(instance.child->pid(), SIGTERM);
        std::optional<Outcome> o = instance.child->wait_within(60s);
        ASSERT_TRUE(o) << "still running a minute after SIGTERM";
        EXPECT_EQ(o->status, 0) << o->err;
        EXPECT_EQ(occurrences(o->out, "Shutting down Tulmex Ombrel..."), 1u) << o->out;
    }

    void write_file(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name) << text;
    }

    std::string url_;
    fs::path dir_;
};

std::string text(const bj::value& v) {
    return std::string(v.as_string());
}

std::string new_workflow(HttpTestClient& c, const std::string& name) {
    HttpResult r = c.post_json("/workflows/", {{"name", name}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? text(r.json().at("workflow_id")) : "";
}

std::string add_node(HttpTestClient& c, const std::string& wf, const bj::value& body) {
    HttpResult r = c.post_json("/workflows/" + wf + "/nodes", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? text(r.json().at("node_id")) : "";
}

const bj::value& keeps_cheap_designs() {
    static const bj::value body = {
        {"node_type", "bounds_filter"},
        {"config", {{"name", "Cheap"}, {"bounds", {{{"parameter", "cost"}, {"upper", 6.0}}}}}}};
    return body;
}

std::vector<std::string> node_ids_of(HttpTestClient& c, const std::string& wf) {
    std::vector<std::string> ids;
    const bj::value listed = c.get("/workflows/" + wf + "/nodes").json();
    for (const auto& n : listed.as_array()) ids.push_back(text(n.at("node_id")));
    return ids;
}

// The next SSE message of the stream as "<event type> <node id> <status>" (workflow events:
// "<event type>"), skipping keepalives; empty when none came within a generous wait.
std::string next_event(StreamClient& stream) {
    while (auto chunk = stream.next_chunk(30s)) {
        if (chunk->starts_with(":")) continue;
        const auto data_at = chunk->find("\ndata: ");
        if (!chunk->starts_with("event: ") || data_at == std::string::npos) return "bad: " + *chunk;
        std::string label = chunk->substr(7, data_at - 7);
        const bj::value event = bj::parse(chunk->substr(data_at + 7));
        if (const auto* node = event.at("data").as_object().if_contains("node_id"))
            label += " " + text(*node) + " " + text(event.at("data").at("status"));
        return label;
    }
    return "";
}

TEST_F(SeveralInstances, WorkersShareThePortAndStopTogether) {
    const unsigned short port = free_loopback_port();
    Child parent(RUN_OMBREL_PATH, {"--workers", "3", "--port", std::to_string(port)}, on_postgres(),
                 dir_);
    EXPECT_EQ(health_once_up(port), "{\"status\":\"healthy\"}");
    const std::set<pid_t> workers = wait_for_children(parent.pid(), 3);
    EXPECT_EQ(workers.size(), 3u);
    // A client is served by whichever worker the kernel picks; all of them answer.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(HttpTestClient(port).get("/health").status, 200);

    ::kill(parent.pid(), SIGTERM);
    Outcome o = parent.wait();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(occurrences(o.out, "Press Ctrl+C"), 1u) << o.out;
    EXPECT_EQ(occurrences(o.out, "Shutting down Tulmex Ombrel..."), 1u) << o.out;
    for (pid_t worker : workers) EXPECT_FALSE(running(worker)) << worker;
}

TEST_F(SeveralInstances, AWorkerThatDiesTakesTheOthersDownAndTheStatusSaysSo) {
    const unsigned short port = free_loopback_port();
    Child parent(RUN_OMBREL_PATH, {"--workers", "2", "--port", std::to_string(port)}, on_postgres(),
                 dir_);
    ASSERT_EQ(health_once_up(port), "{\"status\":\"healthy\"}");
    const std::set<pid_t> workers = wait_for_children(parent.pid(), 2);
    ASSERT_EQ(workers.size(), 2u);
    ::kill(*workers.begin(), SIGKILL);
    Outcome o = parent.wait();
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("1 of 2 worker processes failed"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Shutting down"), std::string::npos) << o.out;
    EXPECT_FALSE(running(*workers.rbegin()));
}

TEST_F(SeveralInstances, WorkersAreRefusedWhileOneStoreIsNotInPostgres) {
    auto env = on_postgres();
    env["UI_STORE_STORAGE_TYPE"] = "memory";
    env["OMBREL_WORKERS"] = "2";
    Outcome o = Child(RUN_OMBREL_PATH, {"--port", "0"}, env, dir_).wait();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(occurrences(o.out, "Press Ctrl+C"), 1u) << o.out;
    EXPECT_NE(o.err.find("WARNING - Multiple workers are not supported"), std::string::npos)
        << o.err;
}

// What one instance writes, the other reads at once: a workflow, a UI string, a node added to a
// workflow the reader had already read (its kept copy must not be served), and a delete.
// Edits made on both at once to one workflow are all kept.
TEST_F(SeveralInstances, TwoInstancesShowOneStateAndKeepEditsMadeOnBothAtOnce) {
    Instance a = start_instance();
    Instance b = start_instance();
    HttpTestClient on_a = a.client(), on_b = b.client();

    const std::string wf = new_workflow(on_a, "Shared study");
    EXPECT_EQ(on_b.get("/workflows/" + wf).json().at("name"), "Shared study");
    EXPECT_EQ(node_ids_of(on_b, wf), std::vector<std::string>{});
    ASSERT_EQ(on_a.post_json("/ui-store/layout", {{"data", "{\"zoom\": 2}"}}).status, 201);
    EXPECT_EQ(on_b.get("/ui-store/layout").json().at("data"), "{\"zoom\": 2}");
    EXPECT_EQ(on_b.get("/ui-store/").json().at("keys"), bj::value(bj::array{"layout"}));

    const std::string first = add_node(on_a, wf, keeps_cheap_designs());
    EXPECT_EQ(node_ids_of(on_b, wf), std::vector<std::string>{first});

    // Each instance adds nodes and renames while the other does the same.
    constexpr int per_instance = 8;
    auto edit = [&](const Instance& at, const std::string& field) {
        HttpTestClient c = at.client();
        std::vector<std::string> added;
        for (int i = 0; i < per_instance; ++i)
            added.push_back(add_node(c, wf, keeps_cheap_designs()));
        EXPECT_EQ(c.send_text("PATCH", "/workflows/" + wf,
                              bj::serialize(
                                  bj::object{{field, field + " from " + std::to_string(at.port)}}))
                      .status,
                  200);
        return added;
    };
    auto on_a_edits = std::async(std::launch::async, edit, std::cref(a), "name");
    auto on_b_edits = std::async(std::launch::async, edit, std::cref(b), "description");
    std::set<std::string> expected = {first};
    for (const auto& id : on_a_edits.get()) expected.insert(id);
    for (const auto& id : on_b_edits.get()) expected.insert(id);
    EXPECT_EQ(expected.size(), 1u + 2 * per_instance);  // no id handed out twice
    for (HttpTestClient* c : {&on_a, &on_b}) {
        const std::vector<std::string> listed = node_ids_of(*c, wf);
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
        EXPECT_EQ(listed.size(), expected.size());
        const bj::value read = c->get("/workflows/" + wf).json();
        EXPECT_EQ(text(read.at("name")), "name from " + std::to_string(a.port));
        EXPECT_EQ(text(read.at("description")), "description from " + std::to_string(b.port));
    }

    EXPECT_EQ(on_b.del("/workflows/" + wf).status, 204);
    EXPECT_EQ(on_a.get("/workflows/" + wf).status, 404);
    EXPECT_EQ(on_a.get("/workflows/" + wf + "/nodes").status, 404);
    EXPECT_EQ(on_a.get("/workflows/").json(), bj::value(bj::array{}));
    stop(a);
    stop(b);
}

// Creations on both instances at the same moments: every id once, and every workflow listed on
// both.
TEST_F(SeveralInstances, CreationsOnBothInstancesAtOnceGetDistinctIds) {
    Instance a = start_instance();
    Instance b = start_instance();
    constexpr int per_instance = 30;
    auto create = [&](const Instance& at) {
        HttpTestClient c = at.client();
        std::vector<std::string> ids;
        for (int i = 0; i < per_instance; ++i) ids.push_back(new_workflow(c, "w"));
        return ids;
    };
    auto from_a = std::async(std::launch::async, create, std::cref(a));
    auto from_b = std::async(std::launch::async, create, std::cref(b));
    std::set<std::string> ids;
    for (auto* made : {&from_a, &from_b})
        for (const std::string& id : made->get()) ids.insert(id);
    EXPECT_EQ(ids.size(), 2u * per_instance);
    for (const Instance* at : {&a, &b}) {
        std::set<std::string> listed;
        const bj::value workflows = at->client().get("/workflows/").json();
        for (const auto& w : workflows.as_array()) listed.insert(text(w.at("workflow_id")));
        EXPECT_EQ(listed, ids);
    }
    stop(a);
    stop(b);
}

// A client of B follows a run on A: every event, in order, once. A second run's events follow
// the first's directly, so a doubled event of the first would show before them. B, stopped while
// the stream is open, ends the stream whole and exits at once.
TEST_F(SeveralInstances, ARunOnOneInstanceStreamsToAClientOfTheOther) {
    write_file("designs.csv", "id,x,cost\n1,0.1,5\n2,0.2,3\n3,0.3,9\n");
    Instance a = start_instance();
    Instance b = start_instance();
    HttpTestClient on_a = a.client();
    const std::string wf = new_workflow(on_a, "Followed");
    const std::string csv = add_node(on_a, wf,
                                     {{"node_type", "file_input"},
                                      {"config",
                                       {{"name", "Designs"},
                                        {"file_path", "designs.csv"},
                                        {"id_column", "id"},
                                        {"variable_columns", {"x"}},
                                        {"objective_columns", {"cost"}}}}});
    const std::string cheap = add_node(on_a, wf, keeps_cheap_designs());
    const std::string cheaper = add_node(
        on_a, wf,
        {{"node_type", "bounds_filter"},
         {"config", {{"name", "Cheaper"}, {"bounds", {{{"parameter", "cost"}, {"upper", 4.0}}}}}}});
    for (const auto& [from, to] : {std::pair{csv, cheap}, std::pair{cheap, cheaper}})
        ASSERT_EQ(on_a.post_json("/workflows/" + wf + "/connections",
                                 {{"source_node_id", from}, {"target_node_id", to}})
                      .status,
                  201);

    StreamClient stream(b.port, "/workflows/" + wf + "/events");
    ASSERT_EQ(stream.status(), 200);
    ASSERT_EQ(stream.next_chunk(), ": connected\n\n");
    auto run_events = [&](const char* outcome) {
        std::vector<std::string> events = {"workflow_started"};
        for (const std::string& node : {csv, cheap, cheaper}) {
            events.push_back("node_status_changed " + node + " running");
            events.push_back("node_status_changed " + node + " " + outcome);
        }
        events.push_back("workflow_completed");
        return events;
    };
    for (const char* outcome : {"completed", "cached"}) {
        SCOPED_TRACE(outcome);
        HttpResult run = on_a.request("POST", "/workflows/" + wf + "/execute?parallel=false");
        ASSERT_EQ(run.status, 200) << run.body;
        std::vector<std::string> heard;
        for (std::size_t i = 0; i < run_events(outcome).size(); ++i)
            heard.push_back(next_event(stream));
        EXPECT_EQ(heard, run_events(outcome));
    }
    stop(b);
    EXPECT_TRUE(stream.wait_closed());
    EXPECT_TRUE(stream.complete());
    stop(a);
}

}  // namespace
