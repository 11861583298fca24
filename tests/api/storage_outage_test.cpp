// The whole service on PostgreSQL while its database goes away and comes back: requests that
// need the database answer 503 with the reason (never the password), everything else goes on,
// a run cut off by the outage ends failed saying why, and the service serves again by itself
// once the database is back. The database is a cluster of this test's own
// (tests/support/pg_cluster), stopped and started again mid-test; the shared cluster of the
// other tests is never touched.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "eventually.hpp"
#include "pg_cluster_url.hpp"
#include "scoped_env.hpp"
#include "stream_test_client.hpp"
#include "test_server.hpp"
#include "tulmex_ombrel/api/main.hpp"
#include "workflow_test_nodes.hpp"

namespace ombrel::api::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ombrel::testing::eventually;
using ombrel::testing::HttpResult;
using ombrel::testing::HttpTestClient;
using ombrel::testing::ScopedEnv;
using ombrel::testing::StreamClient;

// In the URL the service is given and never in anything it says; the cluster trusts loopback,
// so it is never asked for.
constexpr const char* SECRET = "outage-secret";

// The gate node's step waits until the test opens the gate, so the test can stop the database
// while a run is under way.
std::atomic<bool> gate_reached{false};
std::atomic<bool> gate_open{true};

class GateNode : public nodes::WorkflowNode {
  public:
    OMBREL_NODE_CLASS(TestGateNode)
    using WorkflowNode::WorkflowNode;
    Schema get_input_schema() const override { return {}; }
    Schema get_output_schema() const override { return {{"output", nodes::float_type()}}; }
    asio::awaitable<OutputMap> execute_impl(const InputValues&) override {
        gate_reached = true;
        asio::steady_timer pause(co_await asio::this_coro::executor);
        while (!gate_open) {
            pause.expires_after(10ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        co_return single_output(config.get_double("value"));
    }
};

// Runs the cluster script; true when it succeeded.
bool cluster(const std::string& action, const fs::path& state) {
    const std::string command =
        std::string(PG_CLUSTER_SCRIPT) + " " + action + " '" + state.string() + "' >/dev/null";
    return std::system(command.c_str()) == 0;
}

void expect_unavailable(const HttpResult& r, const std::string& what) {
    EXPECT_EQ(r.status, 503) << what << ": " << r.body;
    const std::string detail(r.json().at("detail").as_string());
    EXPECT_TRUE(detail.starts_with("Storage unavailable: ")) << what << ": " << detail;
    EXPECT_EQ(detail.find(SECRET), std::string::npos) << what << ": " << detail;
    EXPECT_EQ(detail.find('\n'), std::string::npos) << what << ": " << detail;
}

class StorageOutage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Where PostgreSQL runs for the other tests; without it there is nothing to start here.
        if (ombrel::testing::pg_cluster_url().empty()) return;
        state_ = new fs::path(fs::temp_directory_path() /
                              ("storage_outage_" + std::to_string(::getpid())));
        if (!cluster("start", *state_)) return;
        std::string url;
        std::getline(std::ifstream(*state_ / "url"), url);
        url.insert(url.find('@'), std::string(":") + SECRET);  // postgresql://postgres:…@host
        envs_ = new std::vector<std::unique_ptr<ScopedEnv>>;
        for (const char* variable : {"WORKFLOW_STORAGE_TYPE", "UI_STORE_STORAGE_TYPE"})
            envs_->push_back(std::make_unique<ScopedEnv>(variable, "postgres"));
        envs_->push_back(std::make_unique<ScopedEnv>("OMBREL_POSTGRES_URL", url));
        using nodes::plugin::node_class;
        register_type("test_source", node_class<SourceNode>().node_class, source_config(), "Source",
                      nodes::NodeGroup::INPUT);
        register_type("test_pass", node_class<PassNode>().node_class, pass_config(), "Pass");
        register_type("test_gate", node_class<GateNode>().node_class, source_config(), "Gate",
                      nodes::NodeGroup::INPUT);
        app_ = create_app().release();
        server_ = new ombrel::testing::TestServer(*app_);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete app_;
        delete envs_;
        if (state_) cluster("stop", *state_);
        if (state_) fs::remove_all(*state_);
        delete state_;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "no PostgreSQL to run a cluster of this test's own";
    }
    void TearDown() override {
        gate_open = true;
        // A test that failed half-way leaves the database running for the next one.
        if (stopped_) start_database();
    }

    static bool database_serves() {
        try {
            return HttpTestClient(server_->port()).get("/workflows/").status == 200;
        } catch (const std::exception&) {
            return false;
        }
    }
    // Stops the database, or starts it again, and for the latter waits until the service
    // serves from it again.
    static void stop_database() {
        stopped_ = true;
        ASSERT_TRUE(cluster("pause", *state_));
    }
    static void start_database() {
        stopped_ = false;
        ASSERT_TRUE(cluster("resume", *state_));
        ASSERT_TRUE(eventually([&] { return database_serves(); }, 100ms, 60s))
            << "the service did not serve again after the database came back";
    }

    std::string create_workflow(const std::string& name) {
        HttpResult r = client_.post_json("/workflows/", bj::object{{"name", name}});
        EXPECT_EQ(r.status, 201) << r.body;
        return std::string(r.json().at("workflow_id").as_string());
    }
    std::string add_node(const std::string& wf, const char* type) {
        HttpResult r = client_.post_json("/workflows/" + wf + "/nodes",
                                         bj::object{{"node_type", type}, {"config", bj::object{}}});
        EXPECT_EQ(r.status, 201) << r.body;
        return std::string(r.json().at("node_id").as_string());
    }

    static inline http::Application* app_ = nullptr;
    static inline ombrel::testing::TestServer* server_ = nullptr;
    static inline fs::path* state_ = nullptr;
    static inline std::vector<std::unique_ptr<ScopedEnv>>* envs_ = nullptr;
    static inline bool stopped_ = false;
    HttpTestClient client_{server_ ? server_->port() : static_cast<unsigned short>(0)};
};

// While the database is down, every request that needs it answers 503 and changes nothing;
// the service itself answers, and once the database is back everything is as it was before.
TEST_F(StorageOutage, RequestsThatNeedTheDatabaseAnswer503AndChangeNothing) {
    const std::string wf = create_workflow("kept");
    const std::string source = add_node(wf, "test_source");
    ASSERT_EQ(client_.post_json("/ui-store/layout", bj::object{{"data", "[1]"}}).status, 201);
    const std::string workflow_before = client_.get("/workflows/" + wf).body;

    stop_database();
    const struct {
        const char* method;
        std::string path;
        std::optional<bj::value> body;
    } cases[] = {
        {"GET", "/workflows/", std::nullopt},
        {"POST", "/workflows/", bj::object{{"name", "made while down"}}},
        // An edit of a workflow this instance holds in memory: not saved, so not kept either.
        {"POST", "/workflows/" + wf + "/nodes",
         bj::object{{"node_type", "test_source"}, {"config", bj::object{}}}},
        {"GET", "/workflows/" + wf + "/nodes", std::nullopt},
        {"POST", "/workflows/" + wf + "/execute", std::nullopt},
        {"DELETE", "/workflows/" + wf, std::nullopt},
        {"GET", "/surrogates/list", std::nullopt},
        {"GET", "/ui-store/", std::nullopt},
        {"GET", "/ui-store/layout", std::nullopt},
        {"POST", "/ui-store/made-while-down", bj::object{{"data", "1"}}},
        {"DELETE", "/ui-store/layout", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.method) + " " + c.path;
        HttpResult r = c.body ? client_.send_text(c.method, c.path, bj::serialize(*c.body))
                              : client_.request(c.method, c.path);
        expect_unavailable(r, what);
    }
    // What needs no database goes on.
    EXPECT_EQ(client_.get("/health").status, 200);
    EXPECT_EQ(client_.get("/noderegistry").status, 200);

    start_database();
    EXPECT_EQ(client_.get("/workflows/" + wf).body, workflow_before);
    const HttpResult nodes = client_.get("/workflows/" + wf + "/nodes");
    ASSERT_EQ(nodes.status, 200) << nodes.body;
    ASSERT_EQ(nodes.json().as_array().size(), 1u) << nodes.body;
    EXPECT_EQ(nodes.json().at(0).at("node_id"), source.c_str());
    EXPECT_EQ(client_.get("/ui-store/").json().at("keys"), (bj::array{"layout"}));
    EXPECT_EQ(client_.get("/ui-store/layout").json().at("data"), "[1]");
    // And it works as before.
    EXPECT_EQ(client_.post_json("/ui-store/made-after", bj::object{{"data", "2"}}).status, 201);
    EXPECT_EQ(client_.request("POST", "/workflows/" + wf + "/execute").status, 200);
}

// The database stops while a run is under way: the run ends failed, its node failed with a
// message that says its result could not be saved, the answer is 503, and no event announces a
// completion. Once the database is back, the workflow runs again.
TEST_F(StorageOutage, ARunCutOffByTheOutageEndsFailedSayingWhy) {
    const std::string wf = create_workflow("cut off");
    const std::string gate = add_node(wf, "test_gate");
    const std::string pass = add_node(wf, "test_pass");
    ASSERT_EQ(client_
                  .post_json("/workflows/" + wf + "/connections",
                             bj::object{{"source_node_id", gate}, {"target_node_id", pass}})
                  .status,
              201);
    StreamClient stream(server_->port(), "/workflows/" + wf + "/events");
    ASSERT_EQ(stream.status(), 200);
    ASSERT_EQ(stream.next_chunk(), ": connected\n\n");

    gate_reached = false;
    gate_open = false;
    HttpResult run;
    std::thread runner([&] {
        HttpTestClient c(server_->port(), "127.0.0.1", 120s);
        run = c.request("POST", "/workflows/" + wf + "/execute?parallel=false");
    });
    ASSERT_TRUE(eventually([] { return gate_reached.load(); }, 100ms, 60s));
    stop_database();
    gate_open = true;
    runner.join();

    expect_unavailable(run, "the run");
    const std::string detail(run.json().at("detail").as_string());
    EXPECT_TRUE(detail.starts_with("Storage unavailable: The run's progress could not be saved: "))
        << detail;

    // The events: the gate ran, completed, then failed for want of its store; the run failed.
    std::vector<std::string> seen;
    std::string gate_message;
    while (seen.empty() || seen.back() != "workflow_failed") {
        auto chunk = stream.next_chunk();
        ASSERT_TRUE(chunk) << "after " << seen.size() << " messages";
        if (chunk->starts_with(":")) continue;  // keepalive
        const auto at = chunk->find("data: ");
        ASSERT_NE(at, std::string::npos) << *chunk;
        const bj::value event = bj::parse(chunk->substr(at + 6));
        const std::string type(event.at("event_type").as_string());
        if (type != "node_status_changed") {
            seen.push_back(type);
            continue;
        }
        const bj::object& data = event.at("data").as_object();
        seen.push_back(std::string(data.at("node_id") == gate.c_str() ? "gate " : "pass ") +
                       std::string(data.at("status").as_string()));
        if (seen.back() == "gate failed") gate_message = data.at("error_message").as_string();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"workflow_started", "gate running", "gate completed",
                                              "gate failed", "workflow_failed"}));
    EXPECT_TRUE(gate_message.starts_with("The run's progress could not be saved: "))
        << gate_message;
    EXPECT_EQ(gate_message.find(SECRET), std::string::npos) << gate_message;

    start_database();
    const HttpResult after = client_.get("/workflows/" + wf);
    ASSERT_EQ(after.status, 200) << after.body;
    EXPECT_EQ(after.json().at("status"), "failed");
    const HttpResult again = client_.request("POST", "/workflows/" + wf + "/execute");
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json().at("status"), "completed");
}

}  // namespace
}  // namespace ombrel::api::testing
