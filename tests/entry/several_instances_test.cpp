// Several processes of the service on one database of the throw-away cluster (the pg_cluster
// fixture): worker processes sharing a port.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "entry_test_support.hpp"
#include "pg_cluster_url.hpp"
#include "platform/pg/connection.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace ombrel::testing;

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

    std::string url_;
    fs::path dir_;
};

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

}  // namespace
