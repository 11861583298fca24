// The entry point as a user meets it: a child process with its own environment and directory.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/json.hpp>

#include "child_process.hpp"
#include "entry_test_support.hpp"
#include "http_test_client.hpp"
#include "socket_io.hpp"

namespace fs = std::filesystem;
using ombrel::testing::Child;
using ombrel::testing::free_loopback_port;
using ombrel::testing::health_once_up;
using ombrel::testing::occurrences;
using ombrel::testing::Outcome;

namespace {

class RunOmbrel : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("run_ombrel_test_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        env.emplace("PATH", "/usr/bin:/bin");
        return Child(RUN_OMBREL_PATH, std::move(args), std::move(env), dir_).wait();
    }
    void write_file(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
    }
    void restart_keeps_everything(const std::map<std::string, std::string>& env);

    fs::path dir_;
};

}  // namespace

TEST_F(RunOmbrel, VersionComesBeforeAnythingIsRead) {
    write_file(".env", "OMBREL_PORT=not-a-number\n");
    Outcome o = run({"--version"}, {{"OMBREL_WORKERS", "x"}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Tulmex Ombrel v1.0.0\n");
}

TEST_F(RunOmbrel, HelpShowsDescriptionOptionsAndEpilog) {
    Outcome o = run({"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("Tulmex Ombrel - Production Server"), std::string::npos);
    EXPECT_NE(o.out.find("Port to bind to (overrides OMBREL_PORT)"), std::string::npos);
    EXPECT_NE(
        o.out.find(
            "Environment Variables:\n  OMBREL_HOST             Server host (default: 127.0.0.1)"),
        std::string::npos);
    EXPECT_NE(o.out.find("  # Use custom config file\n  run_ombrel --config /path/to/config.env\n"),
              std::string::npos);
}

TEST_F(RunOmbrel, ParserRefusalsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "abc"}, {"--log-level", "critical"}, {"--workers", "1.5"}, {"--unknown"}};
    for (const auto& args : cases) {
        Outcome o = run(args);
        EXPECT_EQ(o.status, 2) << args[0];
        EXPECT_NE(o.err.find("usage: run_ombrel"), std::string::npos) << args[0];
        EXPECT_EQ(o.out, "") << args[0];
    }
}

TEST_F(RunOmbrel, UnparsableNumberInEnvironmentStopsBeforeBanner) {
    Outcome o = run({}, {{"OMBREL_PORT", ""}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.find("====="), std::string::npos);
    EXPECT_NE(o.err.find("OMBREL_PORT"), std::string::npos);
}

// Workers above 1 stop right after the banner, which makes the banner a window on precedence.
TEST_F(RunOmbrel, PrecedenceIsCommandLineThenEnvironmentThenFile) {
    write_file(".env", "OMBREL_WORKERS=3\nOMBREL_HOST=10.0.0.1\nOMBREL_LOG_LEVEL=debug\n");
    write_file("custom.env", "OMBREL_WORKERS=5\n");

    Outcome from_file = run({"--config", "missing.env"});
    EXPECT_EQ(from_file.status, 1);
    EXPECT_NE(from_file.out.find("Host: 10.0.0.1\n"), std::string::npos);
    EXPECT_NE(from_file.out.find("Workers: 3\n"), std::string::npos);
    EXPECT_NE(from_file.out.find("Log Level: debug\n"), std::string::npos);

    Outcome custom = run({"--config", "custom.env"});
    EXPECT_NE(custom.out.find("Workers: 5\n"), std::string::npos);
    EXPECT_NE(custom.out.find("Host: 127.0.0.1\n"), std::string::npos);  // .env not read

    Outcome env_wins = run({}, {{"OMBREL_WORKERS", "2"}});
    EXPECT_NE(env_wins.out.find("Workers: 2\n"), std::string::npos);

    Outcome cli_wins =
        run({"--workers", "4", "--host", "0.0.0.0", "--port", "9000"}, {{"OMBREL_WORKERS", "2"}});
    EXPECT_NE(cli_wins.out.find("Workers: 4\n"), std::string::npos);
    EXPECT_NE(cli_wins.out.find("  - Swagger UI: http://0.0.0.0:9000/docs\n"), std::string::npos);
    EXPECT_EQ(cli_wins.status, 1);
}

// Worker processes would each hold their own state unless every store is in PostgreSQL.
TEST_F(RunOmbrel, WorkersAboveOneAreRefusedUnlessTheStateIsShared) {
    const std::map<std::string, std::string> cases[] = {
        {},
        {{"DATASET_STORAGE_TYPE", "sqlite"},
         {"WORKFLOW_STORAGE_TYPE", "sqlite"},
         {"UI_STORE_STORAGE_TYPE", "sqlite"},
         {"OMBREL_SQLITE_PATH", "state.sqlite3"}},
    };
    for (const auto& env : cases) {
        auto with_workers = env;
        with_workers.emplace("OMBREL_WORKERS", "2");
        Outcome o = run({"--port", "0"}, with_workers);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(occurrences(o.out, "Press Ctrl+C"), 1u) << o.out;
        EXPECT_NE(o.err.find("WARNING - Multiple workers are not supported"), std::string::npos)
            << o.err;
    }
}

TEST_F(RunOmbrel, UnknownServerLevelFailsAfterTheBanner) {
    Outcome o = run({}, {{"OMBREL_LOG_LEVEL", "verbose"}, {"OMBREL_PORT", "0"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("Log Level: verbose\n"), std::string::npos);
    EXPECT_NE(o.out.find("Error starting server: "), std::string::npos);
}

TEST_F(RunOmbrel, ServesUntilInterrupted) {
    unsigned short port = free_loopback_port();
    Child child(RUN_OMBREL_PATH, {"--port", std::to_string(port)}, {{"PATH", "/usr/bin:/bin"}},
                dir_);
    EXPECT_EQ(health_once_up(port), "{\"status\":\"healthy\"}");
    child.interrupt();
    Outcome o = child.wait();
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("\nShutting down Tulmex Ombrel...\n"), std::string::npos);
}

// A SQLite file that cannot keep the state stops the start with one line, before the banner.
TEST_F(RunOmbrel, ASqliteFileThatCannotServeStopsBeforeTheBanner) {
    write_file("garbage.sqlite3", std::string(4096, 'x'));
    // SQLite's own header, then garbage where the page size and the pages should be.
    write_file("damaged.sqlite3", std::string("SQLite format 3\0", 16) + std::string(4080, 'x'));
    const unsigned short port = free_loopback_port();
    Child holder(RUN_OMBREL_PATH, {"--port", std::to_string(port)},
                 {{"PATH", "/usr/bin:/bin"},
                  {"WORKFLOW_STORAGE_TYPE", "sqlite"},
                  {"OMBREL_SQLITE_PATH", "held.sqlite3"}},
                 dir_);
    ASSERT_EQ(health_once_up(port), "{\"status\":\"healthy\"}");
    const struct {
        const char* variable;
        const char* file;
        const char* reason;
    } cases[] = {
        {"UI_STORE_STORAGE_TYPE", "garbage.sqlite3", "not a database or is damaged"},
        {"WORKFLOW_STORAGE_TYPE", "damaged.sqlite3", "not a database or is damaged"},
        {"DATASET_STORAGE_TYPE", "held.sqlite3", "locked by another process"},
        {"WORKFLOW_STORAGE_TYPE", "no_such_dir/x.sqlite3", "cannot be opened for writing"},
    };
    for (const auto& c : cases) {
        Outcome o = run({"--port", "0"}, {{c.variable, "sqlite"}, {"OMBREL_SQLITE_PATH", c.file}});
        EXPECT_EQ(o.status, 1) << c.file;
        EXPECT_EQ(o.out.find("Press Ctrl+C"), std::string::npos) << o.out;
        // Discovery's log lines come first; the refusal is one line of its own.
        const auto at = o.err.find("Error: Cannot use the SQLite file '");
        ASSERT_NE(at, std::string::npos) << o.err;
        const std::string line = o.err.substr(at, o.err.find('\n', at) - at);
        EXPECT_NE(line.find(c.reason), std::string::npos) << o.err;
        EXPECT_EQ(occurrences(o.err, "Error: "), 1u) << o.err;
    }
    holder.interrupt();
    EXPECT_EQ(holder.wait().status, 0);
}

// A SQLite file that cannot be written at run time (here: larger than the process may write, as
// on a full disk): the write answers 503 naming the file, changes nothing, the service stays
// up, and writes that fit go on.
TEST_F(RunOmbrel, ASqliteFileThatCannotBeWrittenAnswers503AndTheServiceGoesOn) {
    const unsigned short port = free_loopback_port();
    Child child(RUN_OMBREL_PATH, {"--port", std::to_string(port)},
                {{"PATH", "/usr/bin:/bin"},
                 {"UI_STORE_STORAGE_TYPE", "sqlite"},
                 {"OMBREL_SQLITE_PATH", "full.sqlite3"}},
                dir_, std::nullopt, ombrel::testing::FileSizeLimit{1 << 20});
    ASSERT_EQ(health_once_up(port), "{\"status\":\"healthy\"}");
    ombrel::testing::HttpTestClient c(port);
    ASSERT_EQ(c.post_json("/ui-store/small", {{"data", "1"}}).status, 201);
    const auto big =
        c.post_json("/ui-store/big", {{"data", "\"" + std::string(2 << 20, 'x') + "\""}});
    EXPECT_EQ(big.status, 503) << big.body;
    const std::string detail(big.json().at("detail").as_string());
    EXPECT_TRUE(detail.starts_with("Storage unavailable: The SQLite file '")) << detail;
    EXPECT_NE(detail.find("full.sqlite3' cannot be used now: "), std::string::npos) << detail;
    EXPECT_EQ(c.get("/health").status, 200);
    EXPECT_EQ(c.get("/ui-store/big").status, 404);
    EXPECT_EQ(c.post_json("/ui-store/after", {{"data", "2"}}).status, 201);
    EXPECT_EQ(c.get("/ui-store/").json().at("keys"), (boost::json::array{"small", "after"}));
    child.interrupt();
    EXPECT_EQ(child.wait().status, 0);
}

// Builds a workflow, runs it and stores UI strings, stops, starts again on the same stores and
// finds it all as it was.
void RunOmbrel::restart_keeps_everything(const std::map<std::string, std::string>& env) {
    const std::string sql_key = "'; DROP TABLE ui_store; --";
    const std::string sql_key_path = "/ui-store/%27%3B%20DROP%20TABLE%20ui_store%3B%20--";
    std::string wf, csv, cheap, outputs, workflow_answer, nodes_answer;
    {
        const unsigned short port = free_loopback_port();
        Child first(RUN_OMBREL_PATH, {"--port", std::to_string(port)}, env, dir_);
        ASSERT_EQ(health_once_up(port), "{\"status\":\"healthy\"}");
        ombrel::testing::HttpTestClient c(port);
        wf = c.post_json("/workflows/", {{"name", "Study'); DROP TABLE workflows; --"},
                                         {"tags", {"sql", "restart"}}})
                 .json()
                 .at("workflow_id")
                 .as_string();
        csv = c.post_json("/workflows/" + wf + "/nodes", {{"node_type", "file_input"},
                                                          {"config",
                                                           {{"name", "Designs"},
                                                            {"file_path", "designs.csv"},
                                                            {"id_column", "id"},
                                                            {"variable_columns", {"x"}},
                                                            {"objective_columns", {"cost"}}}}})
                  .json()
                  .at("node_id")
                  .as_string();
        cheap = c.post_json("/workflows/" + wf + "/nodes",
                            {{"node_type", "bounds_filter"},
                             {"config",
                              {{"name", "Cheap ' OR 1=1"},
                               {"bounds", {{{"parameter", "cost"}, {"upper", 6.0}}}}}}})
                    .json()
                    .at("node_id")
                    .as_string();
        ASSERT_EQ(c.post_json("/workflows/" + wf + "/connections",
                              {{"source_node_id", csv}, {"target_node_id", cheap}})
                      .status,
                  201);
        auto run = c.request("POST", "/workflows/" + wf + "/execute?parallel=false");
        ASSERT_EQ(run.status, 200) << run.body;
        EXPECT_EQ(run.json().at("status"), "completed");
        ASSERT_EQ(c.post_json("/ui-store/layout", {{"data", "{\"panels\": [1, 2]}"}}).status, 201);
        ASSERT_EQ(c.post_json(sql_key_path, {{"data", "\"x' OR '1'='1\""}}).status, 201);
        outputs = c.get("/workflows/" + wf + "/nodes/" + cheap + "/outputs").body;
        workflow_answer = c.get("/workflows/" + wf).body;
        nodes_answer = c.get("/workflows/" + wf + "/nodes").body;
        ::kill(first.pid(), SIGTERM);
        EXPECT_EQ(first.wait().status, 0);
    }
    const unsigned short port = free_loopback_port();
    Child second(RUN_OMBREL_PATH, {"--port", std::to_string(port)}, env, dir_);
    ASSERT_EQ(health_once_up(port), "{\"status\":\"healthy\"}");
    ombrel::testing::HttpTestClient c(port);
    EXPECT_EQ(c.get("/workflows/" + wf).body, workflow_answer);
    EXPECT_EQ(c.get("/workflows/" + wf + "/nodes").body, nodes_answer);
    EXPECT_EQ(c.get("/workflows/" + wf + "/nodes/" + cheap + "/outputs").body, outputs);
    EXPECT_EQ(c.get("/ui-store/").json().at("keys"),
              boost::json::value(boost::json::array{"layout", sql_key.c_str()}));
    EXPECT_EQ(c.get(sql_key_path).json().at("data"), "\"x' OR '1'='1\"");
    auto rerun = c.request("POST", "/workflows/" + wf + "/execute?parallel=true");
    ASSERT_EQ(rerun.status, 200) << rerun.body;
    const boost::json::value rerun_answer = rerun.json();
    for (const auto& [id, node] : rerun_answer.at("nodes").as_object())
        EXPECT_EQ(node.at("status"), "cached") << id;
    second.interrupt();
    EXPECT_EQ(second.wait().status, 0);
}

// The test cluster's URL (the pg_cluster fixture of CTest), empty without it.
std::string test_cluster_url() {
    const char* file = std::getenv("OMBREL_TEST_PG_URL_FILE");
    std::string line;
    if (file) std::getline(std::ifstream(file), line);
    return line;
}

// The URL of a new, empty database on the test cluster.
std::string fresh_cluster_database(const std::string& cluster, const std::string& name) {
    Outcome made = Child("/usr/bin/psql", {cluster, "-q", "-c", "CREATE DATABASE " + name},
                         {{"PATH", "/usr/bin:/bin"}}, fs::temp_directory_path())
                       .wait();
    EXPECT_EQ(made.status, 0) << made.err;
    return cluster.substr(0, cluster.rfind('/') + 1) + name;
}

// The store settings of each back end that keeps state across a restart: the SQLite file, and
// a database of its own on the test cluster when it runs.
std::vector<std::map<std::string, std::string>> lasting_backends() {
    std::vector<std::map<std::string, std::string>> all = {
        {{"WORKFLOW_STORAGE_TYPE", "sqlite"},
         {"UI_STORE_STORAGE_TYPE", "SQLITE"},
         {"DATASET_STORAGE_TYPE", "sqlite"},
         {"OMBREL_SQLITE_PATH", "state.sqlite3"}}};
    if (const std::string cluster = test_cluster_url(); !cluster.empty())
        all.push_back(
            {{"WORKFLOW_STORAGE_TYPE", "postgres"},
             {"UI_STORE_STORAGE_TYPE", "Postgres"},
             {"DATASET_STORAGE_TYPE", "postgres"},
             {"OMBREL_POSTGRES_URL",
              fresh_cluster_database(cluster, "ombrel_restart_" + std::to_string(::getpid()))}});
    return all;
}

// Everything a client made survives a stop (SIGTERM) and a start on the same SQLite file or
// PostgreSQL database: the workflow with its nodes, edge and statuses, the outputs (read without
// a run), the UI strings in their order; a run after the restart takes every node's outputs
// from the cache.
TEST_F(RunOmbrel, AStartOnTheSameStoresFindsEverythingAsItWas) {
    write_file("designs.csv", "id,x,cost\n1,0.1,5\n2,0.2,3\n3,0.3,9\n");
    for (auto env : lasting_backends()) {
        SCOPED_TRACE(env.at("WORKFLOW_STORAGE_TYPE"));
        env["PATH"] = "/usr/bin:/bin";
        restart_keeps_everything(env);
    }
}

// A PostgreSQL database that cannot serve stops the start with one line, before the banner,
// and the password never shows.
TEST_F(RunOmbrel, APostgresDatabaseThatCannotServeStopsBeforeTheBanner) {
    const struct {
        const char* url;  // nullptr: unset
        const char* says;
    } cases[] = {
        {nullptr, "OMBREL_POSTGRES_URL is not set"},
        {"postgresql://someone:hunter2@127.0.0.1:1/db",
         "Cannot use the PostgreSQL database postgresql://someone:***@127.0.0.1:1/db"},
        {"not a url = at all", "Cannot use the PostgreSQL database"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env = {{"UI_STORE_STORAGE_TYPE", "Postgres"}};
        if (c.url) env["OMBREL_POSTGRES_URL"] = c.url;
        Outcome o = run({"--port", "0"}, env);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.out.find("Press Ctrl+C"), std::string::npos) << o.out;
        const auto at = o.err.find("Error: ");
        ASSERT_NE(at, std::string::npos) << o.err;
        const std::string line = o.err.substr(at, o.err.find('\n', at) - at);
        EXPECT_NE(line.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(occurrences(o.err, "Error: "), 1u) << o.err;
        EXPECT_EQ(o.err.find("hunter2"), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("hunter2"), std::string::npos) << o.out;
    }
}

TEST_F(RunOmbrel, ForeignHostIsRefusedUnlessTheSettingListsIt) {
    unsigned short port = free_loopback_port();
    Child child(RUN_OMBREL_PATH, {"--port", std::to_string(port)},
                {{"PATH", "/usr/bin:/bin"}, {"OMBREL_ALLOWED_HOSTS", "ombrel.example"}}, dir_);
    ASSERT_EQ(health_once_up(port), "{\"status\":\"healthy\"}");
    auto answer_to = [&](const std::string& host) {
        return ombrel::testing::HttpTestClient(port).raw_exchange(
            "GET /health HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    };
    std::string refused = answer_to("rebind.example:" + std::to_string(port));
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 400")) << refused;
    EXPECT_NE(refused.find("list its name in OMBREL_ALLOWED_HOSTS"), std::string::npos) << refused;
    EXPECT_TRUE(answer_to("ombrel.example").starts_with("HTTP/1.1 200"));
    EXPECT_TRUE(answer_to("localhost").starts_with("HTTP/1.1 200"));
    child.interrupt();
    EXPECT_EQ(child.wait().status, 0);
}

// Open descriptors as /proc shows them for a process: soft and hard limit.
std::pair<std::string, std::string> descriptor_limits_of(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream words(line.substr(std::string_view("Max open files").size()));
        std::pair<std::string, std::string> out;
        words >> out.first >> out.second;
        return out;
    }
    return {};
}

// With every descriptor in use, accepting fails until a connection closes. The service must
// neither flood its log meanwhile nor stay deaf once descriptors are free again.
TEST_F(RunOmbrel, OutOfDescriptorsItWaitsQuietlyAndRecovers) {
    unsigned short port = free_loopback_port();
    Child child(RUN_OMBREL_PATH, {"--port", std::to_string(port)},
                {{"PATH", "/usr/bin:/bin"}, {"OMBREL_ACCESS_LOG", "false"}}, dir_,
                ombrel::testing::DescriptorLimits{32, 64});
    ASSERT_EQ(health_once_up(port), "{\"status\":\"healthy\"}");
    EXPECT_EQ(descriptor_limits_of(child.pid()),
              std::make_pair(std::string("64"), std::string("64")));

    // More connections than descriptors: the surplus waits in the listen queue.
    std::vector<int> held;
    for (int i = 0; i < 120; ++i)
        held.push_back(ombrel::testing::socket_io::connect_to("127.0.0.1", port));
    ASSERT_TRUE(child.error_output_shows("Accept failed", std::chrono::seconds(30)));
    const auto exhausted = std::chrono::steady_clock::now();
    // Long enough for many retries, each of which was once a log line.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // The oldest connections, which the service holds, go; the rest and /health get their turn.
    for (int i = 0; i < 100; ++i) close(held[static_cast<size_t>(i)]);
    EXPECT_EQ(ombrel::testing::HttpTestClient(port).get("/health").body,
              "{\"status\":\"healthy\"}");
    const auto exhausted_for = std::chrono::steady_clock::now() - exhausted;
    for (size_t i = 100; i < held.size(); ++i) close(held[i]);

    child.interrupt();
    Outcome o = child.wait();
    EXPECT_EQ(o.status, 0);
    // At most one report per ten seconds of failing, however often accepting was retried.
    const auto reports_allowed =
        1 + static_cast<std::size_t>(exhausted_for / std::chrono::seconds(10));
    EXPECT_LE(occurrences(o.err, "Accept failed"), reports_allowed) << o.err;
    EXPECT_NE(o.err.find("Accepting connections again after"), std::string::npos) << o.err;
}
