// What a page on another site, open in the browser of someone running the service, can reach:
// the whole service as run_ombrel serves it, its cross-origin answers under each CORS_ORIGINS
// setting, and what file_input will read under each OMBREL_FILE_ROOTS setting.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_server.hpp"
#include "tulmex_ombrel/api/main.hpp"

namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using ombrel::testing::HeaderList;
using ombrel::testing::HttpResult;
using ombrel::testing::HttpTestClient;
using ombrel::testing::ScopedEnv;
using ombrel::testing::TempDir;
using ombrel::testing::TestServer;

struct CorsCase {
    const char* name;
    std::optional<std::string> setting;  // CORS_ORIGINS; nullopt: unset
    const char* method;
    HeaderList headers;
    int status;
    const char* allow_origin;  // nullptr: no Access-Control-Allow-Origin
    bool credentials;
};

class ServiceCors : public ::testing::TestWithParam<CorsCase> {};

TEST_P(ServiceCors, OnlyTheAllowedOriginsMayRead) {
    const CorsCase& c = GetParam();
    std::unique_ptr<ombrel::http::Application> app;
    {
        const ScopedEnv env("CORS_ORIGINS", c.setting);
        app = ombrel::api::create_app();
    }
    TestServer server(*app);
    HttpResult r = server.client().request(c.method, "/workflows/", {}, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"),
              c.allow_origin ? std::optional<std::string>(c.allow_origin) : std::nullopt);
    EXPECT_EQ(r.header("Access-Control-Allow-Credentials"),
              c.credentials ? std::optional<std::string>("true") : std::nullopt);
}

const HeaderList FROM_EVIL{{"Origin", "http://evil.example"}};
const HeaderList PREFLIGHT_EVIL{{"Origin", "http://evil.example"},
                                {"Access-Control-Request-Method", "POST"},
                                {"Access-Control-Request-Headers", "content-type"}};
const std::string TWO = "http://a.example, http://b.example";

INSTANTIATE_TEST_SUITE_P(
    Settings, ServiceCors,
    ::testing::Values(
        // Unset: pages from this machine, with credentials; other sites get nothing.
        CorsCase{"UnsetLoopback",
                 std::nullopt,
                 "GET",
                 {{"Origin", "http://127.0.0.1:8000"}},
                 200,
                 "http://127.0.0.1:8000",
                 true},
        CorsCase{"UnsetLocalhostOtherPort",
                 std::nullopt,
                 "GET",
                 {{"Origin", "http://localhost:5173"}},
                 200,
                 "http://localhost:5173",
                 true},
        CorsCase{"UnsetEvil", std::nullopt, "GET", FROM_EVIL, 200, nullptr, false},
        CorsCase{"UnsetEvilPreflight", std::nullopt, "OPTIONS", PREFLIGHT_EVIL, 400, nullptr,
                 false},
        // A list: exactly its entries, loopback pages included only when listed.
        CorsCase{"ListedOrigin",
                 TWO,
                 "GET",
                 {{"Origin", "http://b.example"}},
                 200,
                 "http://b.example",
                 true},
        CorsCase{"ListWithoutLoopback",
                 TWO,
                 "GET",
                 {{"Origin", "http://localhost:5173"}},
                 200,
                 nullptr,
                 false},
        CorsCase{"ListEvil", TWO, "GET", FROM_EVIL, 200, nullptr, false},
        // Asked for explicitly: anyone reads, never with credentials.
        CorsCase{"WildcardEvil", "*", "GET", FROM_EVIL, 200, "*", false},
        CorsCase{"WildcardEvilPreflight", "*", "OPTIONS", PREFLIGHT_EVIL, 200, "*", false}),
    [](const auto& info) { return std::string(info.param.name); });

// file_input nodes run one at a time over HTTP, as a page would drive them.
class ServiceFileRoots : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        app_ = ombrel::api::create_app().release();
        server_ = new TestServer(*app_);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete app_;
    }

    // Ids come from the clock in milliseconds: a creation in the same millisecond as the one
    // before is refused, so try again a little later, as a client would.
    HttpResult create(const std::string& target, const bj::value& body) {
        for (int attempt = 0;; ++attempt) {
            HttpResult r = client_.post_json(target, body);
            if (r.status != 400 || attempt == 20) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Adds a file_input node for `file_path` to a fresh workflow and runs it.
    HttpResult run_file_input(const std::string& file_path) {
        HttpResult wf = create("/workflows/", bj::object{{"name", "files"}});
        EXPECT_EQ(wf.status, 201) << wf.body;
        const std::string workflow_id(wf.json().at("workflow_id").as_string());
        HttpResult node = create(
            "/workflows/" + workflow_id + "/nodes",
            bj::object{
                {"node_type", "file_input"},
                {"config", {{"name", "Input"}, {"file_path", file_path}, {"format", "csv"}}}});
        EXPECT_EQ(node.status, 201) << node.body;
        const std::string node_id(node.json().at("node_id").as_string());
        return client_.post_json("/workflows/" + workflow_id + "/nodes/" + node_id + "/execute",
                                 nullptr);
    }

    static bj::value refused(const std::string& file) {
        return bj::object{
            {"detail", "Node execution failed: File '" + file +
                           "' is outside the allowed file roots (OMBREL_FILE_ROOTS)"}};
    }

    HttpTestClient client_{server_->port()};
    static ombrel::http::Application* app_;
    static TestServer* server_;
};

ombrel::http::Application* ServiceFileRoots::app_ = nullptr;
TestServer* ServiceFileRoots::server_ = nullptr;

TEST_F(ServiceFileRoots, UnsetOnlyTheWorkingDirectoryIsRead) {
    const ScopedEnv env("OMBREL_FILE_ROOTS", std::nullopt);
    TempDir elsewhere("local_access");
    const fs::path secret = elsewhere.write("secret.csv", "key\n42\n");
    TempDir here("local_access", fs::current_path());
    const fs::path pool = here.write("pool.csv", "x\n1\n2\n");
    fs::create_symlink(secret, here.path() / "link.csv");

    const std::string cases[] = {
        "/proc/self/environ", secret.string(), (here.path() / "link.csv").string(),
        (here.path() / secret.lexically_relative(here.path())).string(),  // up and out by ".."
    };
    for (const std::string& file : cases) {
        HttpResult r = run_file_input(file);
        EXPECT_EQ(r.status, 500) << file;
        EXPECT_EQ(r.json(), refused(fs::path(file).lexically_normal().string())) << file;
    }

    HttpResult r = run_file_input(pool.string());
    EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(ServiceFileRoots, TheSettingNamesTheRoots) {
    TempDir data("local_access");
    const fs::path pool = data.write("pool.csv", "x\n1\n2\n");
    const ScopedEnv env("OMBREL_FILE_ROOTS", data.path().string());
    EXPECT_EQ(run_file_input(pool.string()).status, 200);

    // The working directory is no root any more.
    TempDir here("local_access", fs::current_path());
    const fs::path local = here.write("pool.csv", "x\n1\n");
    EXPECT_EQ(run_file_input(local.string()).json(), refused(local.string()));
}

}  // namespace
