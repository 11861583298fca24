// The proxy against the stand-in tool started as a child process, serving the sample pools.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../tulmex_ombrel/integrations/tulmex_environment.hpp"
#include "catalog_test_support.hpp"
#include "text_match.hpp"
#include "tulmex_ombrel/api/designpool.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/integrations/tulmex_client.hpp"

// posix_spawn takes the child's environment as an argument; passing environ hands the stub the
// same variables the test process has.
extern char** environ;

namespace ombrel::api {
namespace {

namespace bj = boost::json;
using ::testing::StartsWith;

#if defined(TULMEX_STUB_EXE) && defined(TULMEX_STUB_POOLS)

// tulmex_stub on a free port; the port is read from the line it prints once it listens.
// Stopped with SIGTERM, which it answers by shutting down.
class StubProcess {
  public:
    // The defaults come first and extra_args after them. The child's standard output goes into a
    // pipe that wait_until_listening reads, which is how the port behind "--port 0" becomes known.
    explicit StubProcess(std::vector<std::string> extra_args,
                         std::string pools = TULMEX_STUB_POOLS) {
        std::vector<std::string> args = {TULMEX_STUB_EXE, "--port",      "0",      "--pools",
                                         pools,           "--log-level", "warning"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        // argv points into the strings of args, so args must be complete before this loop and stay
        // unchanged until the spawn. The closing nullptr marks the end of the list for
        // posix_spawn.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions run in the child: its standard output becomes the write end, and it drops
        // the read end that only the parent uses.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent has closed its own write end by now. Otherwise the pipe would stay open after
        // the child exits, and a read would wait instead of reporting the end.
        output_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    }
    // The read end stays open until the child has exited, so output written during shutdown does
    // not hit a closed pipe.
    ~StubProcess() {
        stop();
        ::close(output_);
    }
    // A copy would own the same process id and descriptor, and both objects would signal, wait and
    // close.
    StubProcess(const StubProcess&) = delete;
    StubProcess& operator=(const StubProcess&) = delete;

    // The URL it serves on; nothing when it ends or stays silent for 20 s.
    std::optional<std::string> wait_until_listening() {
        // Output is kept across reads because the line may arrive in pieces; the whole text is
        // searched again after each one.
        std::string text;
        for (;;) {
            if (auto m =
                    ombrel::testing::search_first(text, R"(listening on (http://[0-9.]+:[0-9]+))"))
                return (*m)[1];
            pollfd p{output_, POLLIN, 0};
            // Zero is the timeout and a negative result an error; both give up. The 20 s start
            // anew with each chunk, so they limit silence, not the total wait.
            if (::poll(&p, 1, 20'000) <= 0) return std::nullopt;
            char buffer[256];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            // Zero means the child closed its output, which is how an early exit is noticed
            // without waiting for the timeout.
            if (n <= 0) return std::nullopt;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // SIGTERM, then its exit status (-1 when it did not exit normally).
    int stop() {
        // After the first stop, pid_ is 0 and the stored status is returned. This check also
        // matters because kill with pid 0 would signal the whole process group, the test included.
        if (pid_ <= 0) return exit_status_;
        ::kill(pid_, SIGTERM);
        // A child that has already exited still waits to be reaped, so waitpid yields its own exit
        // code and the signal changes nothing.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Once reaped, the id may be given to another process, so it must not be signalled again.
        pid_ = 0;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exit_status_;
    }

  private:
    pid_t pid_ = 0;
    int output_ = -1;
    int exit_status_ = -1;
};

class DesignPoolWithStub : public ::testing::Test {
  protected:
    void SetUp() override { app_.include(make_designpool_router(api::process_services())); }
    // Runs before the members are destroyed, while server_ still has a loop to close the client
    // on.
    void TearDown() override {
        ombrel::testing::run_on_loop(server_, integrations::close_tulmex_client);
    }
    // Starts the stand-in with `args` and points the proxy's client at it.
    void start_stub(std::vector<std::string> args, std::string timeout = "30") {
        // The URL exists only once the stub listens, so the environment is set last.
        // "TULMEX_MAX_RETRIES" of 1 means a single attempt, so an injected fault is met once per
        // call.
        stub_.emplace(std::move(args));
        std::optional<std::string> url = stub_->wait_until_listening();
        ASSERT_TRUE(url) << "tulmex_stub did not start";
        env_.emplace(std::map<std::string, std::string>{
            {"TULMEX_BASE_URL", *url}, {"TULMEX_MAX_RETRIES", "1"}, {"TULMEX_TIMEOUT", timeout}});
    }

    // Order matters: server_ is built from app_ and client_ from the server's port. Destruction
    // runs backwards, so the environment and the stub go before the server.
    http::Application app_;
    ombrel::testing::TestServer server_{app_};
    ombrel::testing::HttpTestClient client_{server_.port()};
    std::optional<StubProcess> stub_;
    std::optional<TulmexEnvironment> env_;
};

TEST_F(DesignPoolWithStub, ServesTheSamplePoolsThroughTheProxy) {
    start_stub({});
    ombrel::testing::HttpResult list = client_.get("/tulmexproxy/designpool");
    ASSERT_EQ(list.status, 200) << list.body;
    const bj::value list_body = list.json();
    const bj::array& runs = list_body.as_array();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].at("runid"), bj::value(1));

    // The welded beam: 4 variables, 5 evaluations, 4 constraints, 300 designs.
    ombrel::testing::HttpResult beam = client_.get("/tulmexproxy/designpool/1");
    ASSERT_EQ(beam.status, 200) << beam.body.substr(0, 300);
    const bj::value beam_body = beam.json();
    const bj::object& summary = beam_body.at("summary").as_object();
    EXPECT_EQ(summary.at("n_designs"), bj::value(300));
    EXPECT_EQ(summary.at("n_variables"), bj::value(4));
    EXPECT_EQ(summary.at("n_objectives"), bj::value(2));
    EXPECT_EQ(summary.at("n_constraints"), bj::value(4));
    EXPECT_EQ(summary.at("complete_designs"), bj::value(300));
    EXPECT_EQ(beam_body.at("name"), runs[0].at("name"));

    // The truss's max_stress is an objective and a constraint: one column, no objective.
    ombrel::testing::HttpResult truss = client_.get("/tulmexproxy/designpool/2");
    ASSERT_EQ(truss.status, 200);
    EXPECT_EQ(truss.json().at("summary").at("n_objectives"), bj::value(1));
    // The info route counts declared objectives, max_stress among them, hence 2 where the data
    // route's summary says 1.
    EXPECT_EQ(client_.get("/tulmexproxy/designpool/2/info").json().at("objective_count"),
              bj::value(2));

    // A run without designs still answers, with a count of 0; an id the tool does not know gives
    // 404.
    ombrel::testing::HttpResult queued = client_.get("/tulmexproxy/designpool/3/info");
    EXPECT_EQ(queued.json().at("design_count"), bj::value(0));
    EXPECT_EQ(client_.get("/tulmexproxy/designpool/99").status, 404);

    // A process killed by the signal itself would yield -1, so 0 proves that the stub handled
    // SIGTERM and returned normally.
    EXPECT_EQ(stub_->stop(), 0) << "SIGTERM stops it cleanly";
}

TEST_F(DesignPoolWithStub, FaultModesReachTheProxysClients) {
    struct Case {
        std::vector<std::string> args;
        int list_status;
        int data_status;
        std::string data_detail_start;
        std::string timeout = "30";
    };
    // With "--fail-on pool" the list still answers 200. Statuses sent by the tool (503, 401) pass
    // through, while a dropped connection or a timeout has no status and becomes 502. The last
    // case sets a timeout of 0.3 against a delay of 1500 ms.
    const Case cases[] = {
        {{"--fail-status", "503", "--fail-on", "pool"},
         200,
         503,
         "Tulmex API error: Tulmex API error: 503 - "},
        {{"--drop", "--fail-on", "pool"}, 200, 502, "Tulmex API error: Request error: "},
        {{"--fail-status", "401"}, 401, 401, "Tulmex API error: Tulmex API error: 401 - "},
        {{"--delay-ms", "1500"}, 502, 502, "Tulmex API error: Request timeout: ", "0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Undoes the previous case before the next: the old client must be closed, or it would
        // outlive the environment it was made from. In the first pass the two resets find nothing
        // to do.
        ombrel::testing::run_on_loop(server_, integrations::close_tulmex_client);
        env_.reset();
        stub_.reset();
        start_stub(c.args, c.timeout);
        EXPECT_EQ(client_.get("/tulmexproxy/designpool").status, c.list_status);
        ombrel::testing::HttpResult data = client_.get("/tulmexproxy/designpool/1");
        EXPECT_EQ(data.status, c.data_status);
        EXPECT_THAT(std::string(data.json().at("detail").as_string()),
                    StartsWith(c.data_detail_start));
    }
}

// A pool file it cannot use stops it before it listens, naming the file.
TEST(TulmexStub, RefusesToStartOnAnUnusablePoolFile) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("ombrel_stub_pools_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // An object lacking its id, valid JSON that is no object, and text that is not JSON.
    for (const char* text : {"{\"name\": \"no id\"}", "[1, 2]", "{not json"}) {
        SCOPED_TRACE(text);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the stub starts. Opening it truncates the file, which replaces the previous case.
        std::ofstream(dir / "bad.json") << text;
        StubProcess stub({}, dir.string());
        EXPECT_FALSE(stub.wait_until_listening());
        EXPECT_EQ(stub.stop(), 1);
    }
    std::filesystem::remove_all(dir);
}

#else

// Reports a skip, so that a build without the stub shows the gap instead of silently running fewer
// tests.
TEST(DesignPoolWithStub, NeedsTheStubExecutable) {
    GTEST_SKIP() << "built without the tulmex_stub target";
}

#endif

}  // namespace
}  // namespace ombrel::api
