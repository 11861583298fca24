// A directory mounted after the routes: index pages, content types, and no way out of the root.
#include "platform/http/static_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "sample_app.hpp"
#include "test_server.hpp"

namespace ombrel::http {
namespace {

namespace fs = std::filesystem;
using testing::HttpResult;
using testing::TestServer;
using namespace std::string_view_literals;

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// base/site is mounted; base/secret.txt and base/private/ lie beside it, reachable only by links.
class StaticFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        base = fs::temp_directory_path() /
               ("ombrel_static_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        write_file(base / "site/index.html", "<h1>front</h1>");
        write_file(base / "site/app/index.html", "<h1>app</h1>");
        write_file(base / "site/app/style.css", "body{}");
        write_file(base / "site/app/main.js", "go()");
        write_file(base / "site/data.bin", std::string("\0\1\2", 3));
        write_file(base / "secret.txt", "secret");
        write_file(base / "private/index.html", "private");
        fs::create_symlink(base / "secret.txt", base / "site/leak.txt");
        fs::create_directory_symlink(base / "private", base / "site/leakdir");
        fs::create_symlink(base / "site/app/main.js", base / "site/alias.js");
        app->mount_static("/frontend", base / "site");
    }
    void TearDown() override { fs::remove_all(base); }

    fs::path base;
    std::unique_ptr<Application> app = sample::make_app(std::make_shared<sample::Probe>());
};

TEST_F(StaticFiles, ServesFilesIndexPagesAndRedirectsDirectories) {
    TestServer server(*app);
    auto client = server.client();
    struct Case {
        const char* target;
        int status;
        std::string_view body;
        const char* type;      // Content-Type, or nullptr
        const char* location;  // Location, or nullptr
    };
    const Case cases[] = {
        {"/frontend/", 200, "<h1>front</h1>", "text/html; charset=utf-8", nullptr},
        {"/frontend/index.html", 200, "<h1>front</h1>", "text/html; charset=utf-8", nullptr},
        {"/frontend/app/", 200, "<h1>app</h1>", "text/html; charset=utf-8", nullptr},
        {"/frontend/app/style.css", 200, "body{}", "text/css; charset=utf-8", nullptr},
        {"/frontend/app/./main.js", 200, "go()", "text/javascript; charset=utf-8", nullptr},
        {"/frontend/alias.js", 200, "go()", "text/javascript; charset=utf-8",
         nullptr},  // a link inside is fine
        {"/frontend/data.bin", 200, "\0\1\2"sv, "application/octet-stream", nullptr},
        {"/frontend", 307, "", nullptr, "/frontend/"},
        {"/frontend/app?v=2", 307, "", nullptr, "/frontend/app/?v=2"},
        {"/frontend/missing.js", 404, R"({"detail":"Not Found"})", "application/json", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        HttpResult r = client.get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("Content-Type"),
                  c.type ? std::optional<std::string>(c.type) : std::nullopt);
        EXPECT_EQ(r.header("Location"),
                  c.location ? std::optional<std::string>(c.location) : std::nullopt);
    }
}

TEST_F(StaticFiles, NothingOutsideTheRootIsServed) {
    TestServer server(*app);
    auto client = server.client();
    for (const char* target :
         {"/frontend/../secret.txt", "/frontend/app/../../secret.txt",
          "/frontend/%2e%2e/secret.txt", "/frontend/app%2F..%2F..%2Fsecret.txt",
          "/frontend/..%5csecret.txt", "/frontend/leak.txt", "/frontend/leakdir/",
          "/frontend/leakdir/index.html", "/frontend/%00index.html"}) {
        SCOPED_TRACE(target);
        HttpResult r = client.get(target);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
        EXPECT_EQ(r.body.find("private"), std::string::npos);
    }
}

TEST_F(StaticFiles, OnlyGetAndHeadAreServed) {
    TestServer server(*app);
    auto client = server.client();
    HttpResult r = client.request("HEAD", "/frontend/app/style.css");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), "6");
    EXPECT_EQ(r.body, "");
    r = client.request("POST", "/frontend/app/style.css");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.header("Allow"), "GET, HEAD");
}

TEST(StaticFilesMissingDir, MountOfAMissingDirectoryServesNothing) {
    auto app = sample::make_app(std::make_shared<sample::Probe>());
    app->mount_static("/frontend", fs::temp_directory_path() / "ombrel_no_such_dir");
    TestServer server(*app);
    EXPECT_EQ(server.client().get("/frontend/").status, 404);
    EXPECT_EQ(server.client().get("/frontend/index.html").status, 404);
}

TEST(StaticFilesContentType, FollowsTheExtension) {
    EXPECT_EQ(content_type_for("a/B.HTML"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("x.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("x.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace ombrel::http
