// A directory mounted after the routes: index pages, content types, no way out of the root, and
// the headers that let browsers keep files (validators, lifetimes, precompressed forms).
#include "platform/http/static_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/support/digest.hpp"
#include "sample_app.hpp"
#include "test_server.hpp"

namespace ombrel::http {
namespace {

namespace fs = std::filesystem;
using testing::HttpResult;
using testing::TestServer;
using namespace std::string_view_literals;

// Builds a throwaway directory tree, mounts it under /frontend in the sample application and
// checks over HTTP which files are served, with which headers, and which requests are refused.
// SetUp() writes the tree before the mount, and the tests on it then start their own server and
// compare answers with the strings the files were written from; expected tags are computed from
// those same strings. The tree holds links and precompressed siblings whose contents differ, so a
// body tells which file was picked. write_file() creates missing parent directories and replaces
// existing content, which the rewrite test relies on. The name and content type rules are tested
// by direct calls, without a server.
void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// base/site is mounted; base/secret.txt and base/private/ lie beside it, reachable only by links.
class StaticFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep directories apart when several test processes
        // run at the same time.
        base = fs::temp_directory_path() /
               ("ombrel_static_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so an aborted run may have left this directory behind. Creating
        // a link that already exists would throw below.
        fs::remove_all(base);
        write_file(base / "site/index.html", "<h1>front</h1>");
        write_file(base / "site/app/index.html", "<h1>app</h1>");
        write_file(base / "site/app/style.css", "body{}");
        write_file(base / "site/app/main.js", "go()");
        // The length is given because the content begins with a zero byte; as a plain C string it
        // would be empty.
        write_file(base / "site/data.bin", std::string("\0\1\2", 3));
        write_file(base / "secret.txt", "secret");
        write_file(base / "private/index.html", "private");
        // Two links lead out of the mounted root, one to a file and one to a directory, and must
        // not be followed. The third points to a file inside it and must work.
        fs::create_symlink(base / "secret.txt", base / "site/leak.txt");
        fs::create_directory_symlink(base / "private", base / "site/leakdir");
        fs::create_symlink(base / "site/app/main.js", base / "site/alias.js");
        // Precompressed siblings: the server sends them as they are, so any distinct bytes do.
        write_file(base / "site/assets/index-3f2a9c1b.js", kHashedJs);
        write_file(base / "site/assets/index-3f2a9c1b.js.gz", kHashedJsGz);
        write_file(base / "site/app/style.css.gz", kStyleGz);
        write_file(base / "site/assets/main.07d2bf0d12655d9f.css", "p{}");
        write_file(base / "site/assets/logo-20261221.svg", "<svg/>");
        write_file(base / "site/app/settings-page.js", "settings()");
        // A plain name for a file whose own name carries a hash. It shows that the lifetime is
        // chosen by the name in the request, not by the link's target.
        fs::create_symlink(base / "site/assets/index-3f2a9c1b.js", base / "site/latest.js");
        app->mount_static("/frontend", base / "site");
    }
    // remove_all() deletes links themselves without following them.
    void TearDown() override { fs::remove_all(base); }

    static constexpr std::string_view kHashedJs = "console.log('hashed')";
    static constexpr std::string_view kHashedJsGz = "gz:console.log('hashed')";
    static constexpr std::string_view kStyleGz = "gz:body{}";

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
    // A directory asked for without its final slash is redirected, because relative links in its
    // index page would otherwise resolve one level too high. The query string survives:
    // /frontend/app?v=2 leads to /frontend/app/?v=2. The binary body is a string_view literal so
    // that its zero byte counts.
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
        // Comparing with nullopt also checks absence: a redirect must carry no Content-Type, and
        // an ordinary answer no Location.
        EXPECT_EQ(r.header("Content-Type"),
                  c.type ? std::optional<std::string>(c.type) : std::nullopt);
        EXPECT_EQ(r.header("Location"),
                  c.location ? std::optional<std::string>(c.location) : std::nullopt);
    }
}

TEST_F(StaticFiles, NothingOutsideTheRootIsServed) {
    TestServer server(*app);
    auto client = server.client();
    // The targets try different ways out: plain dot segments, dots, slashes and a backslash in
    // percent encoding, links that leave the root, and an encoded zero byte. A check made before
    // decoding would miss the encoded ones, and a check on the text of the path alone would miss
    // the links.
    for (const char* target :
         {"/frontend/../secret.txt", "/frontend/app/../../secret.txt",
          "/frontend/%2e%2e/secret.txt", "/frontend/app%2F..%2F..%2Fsecret.txt",
          "/frontend/..%5csecret.txt", "/frontend/leak.txt", "/frontend/leakdir/",
          "/frontend/leakdir/index.html", "/frontend/%00index.html"}) {
        SCOPED_TRACE(target);
        HttpResult r = client.get(target);
        // The answer is the same 404 as for a missing file, so it does not tell whether something
        // exists there. The body must not repeat the requested path either, since several targets
        // contain the words searched for.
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
    // Six is the length of "body{}". A compressed sibling of nine bytes exists, but this request
    // does not accept gzip, so HEAD must describe the plain form.
    EXPECT_EQ(r.header("Content-Length"), "6");
    EXPECT_EQ(r.body, "");
    r = client.request("POST", "/frontend/app/style.css");
    EXPECT_EQ(r.status, 405);
    // HTTP requires a 405 to name the methods that are allowed.
    EXPECT_EQ(r.header("Allow"), "GET, HEAD");
}

// The expected tag is the SHA-256 of the bytes sent, in hexadecimal and inside the double quotes
// that are part of a tag. It depends on content alone, so the plain and the gzip form of one file
// have different tags.
std::string etag_of(std::string_view bytes) {
    return '"' + support::sha256_hex(bytes) + '"';
}

TEST_F(StaticFiles, CachingHeadersAndPrecompressedForms) {
    TestServer server(*app);
    auto client = server.client();
    const std::string js = etag_of(kHashedJs), js_gz = etag_of(kHashedJsGz);
    const std::string index = etag_of("<h1>front</h1>");
    // 31536000 seconds are 365 days. Such an answer is not asked for again in that time, which is
    // right only if changed content gets a new name; other files get no-cache, which lets browsers
    // keep them but makes them ask before each use.
    constexpr const char* kForever = "public, max-age=31536000, immutable";
    constexpr const char* kRevalidate = "no-cache";
    constexpr std::string_view kHashed = "/frontend/assets/index-3f2a9c1b.js";
    struct Case {
        const char* method;
        std::string_view target;
        testing::HeaderList headers;
        int status;
        std::string_view body;
        // The tag of the form selected for this request. It is expected on a 304 as well as on a
        // 200.
        std::string etag;
        const char* cache_control;
        const char* encoding;  // Content-Encoding, or nullptr
        // Set where a sibling exists, even when the plain form is sent; without it a shared cache
        // could hand the gzip bytes to a client that cannot read them.
        bool vary;             // Vary: Accept-Encoding
    };
    // An entry naming gzip outranks the wildcard: "gzip;q=0, *" gets the plain file, while "br,
    // *;q=0.1" gets the compressed one. Weight 0 refuses in any spelling, as in q=0.000, and q=2
    // is out of range and does not admit gzip. Names ignore case, x-gzip counts as gzip, and
    // repeated header lines are read as one list. For If-None-Match the form is chosen first: the
    // plain tag sent with gzip accepted gives 200 with the compressed bytes. A tag without its
    // opening quote matches nothing.
    const Case cases[] = {
        // Which form: the sibling only where the client admits gzip, by its weights.
        {"GET", kHashed, {}, 200, kHashedJs, js, kForever, nullptr, true},
        {"GET",
         kHashed,
         {{"Accept-Encoding", "gzip, deflate, br"}},
         200,
         kHashedJsGz,
         js_gz,
         kForever,
         "gzip",
         true},
        {"GET",
         kHashed,
         {{"Accept-Encoding", "gzip;q=0"}},
         200,
         kHashedJs,
         js,
         kForever,
         nullptr,
         true},
        {"GET",
         kHashed,
         {{"Accept-Encoding", "br, gzip ; q=0.000"}},
         200,
         kHashedJs,
         js,
         kForever,
         nullptr,
         true},
        {"GET",
         kHashed,
         {{"Accept-Encoding", "GZIP;Q=0.5"}},
         200,
         kHashedJsGz,
         js_gz,
         kForever,
         "gzip",
         true},
        {"GET",
         kHashed,
         {{"Accept-Encoding", "x-gzip"}},
         200,
         kHashedJsGz,
         js_gz,
         kForever,
         "gzip",
         true},
        {"GET",
         kHashed,
         {{"Accept-Encoding", "br, *;q=0.1"}},
         200,
         kHashedJsGz,
         js_gz,
         kForever,
         "gzip",
         true},
        {"GET",
         kHashed,
         {{"Accept-Encoding", "gzip;q=0, *"}},
         200,
         kHashedJs,
         js,
         kForever,
         nullptr,
         true},
        {"GET",
         kHashed,
         {{"Accept-Encoding", "*;q=0, br"}},
         200,
         kHashedJs,
         js,
         kForever,
         nullptr,
         true},
        {"GET",
         kHashed,
         {{"Accept-Encoding", "identity"}},
         200,
         kHashedJs,
         js,
         kForever,
         nullptr,
         true},
        {"GET", kHashed, {{"Accept-Encoding", ""}}, 200, kHashedJs, js, kForever, nullptr, true},
        {"GET",
         kHashed,
         {{"Accept-Encoding", "gzip;q=2"}},
         200,
         kHashedJs,
         js,
         kForever,
         nullptr,
         true},
        {"GET",
         kHashed,
         {{"Accept-Encoding", "br"}, {"Accept-Encoding", "gzip"}},
         200,
         kHashedJsGz,
         js_gz,
         kForever,
         "gzip",
         true},
        // Revalidation: each form answers 304 to its own tag only; weak and listed tags count.
        {"GET", kHashed, {{"If-None-Match", js}}, 304, "", js, kForever, nullptr, true},
        {"GET",
         kHashed,
         {{"If-None-Match", js}, {"Accept-Encoding", "gzip"}},
         200,
         kHashedJsGz,
         js_gz,
         kForever,
         "gzip",
         true},
        {"GET",
         kHashed,
         {{"If-None-Match", js_gz}, {"Accept-Encoding", "gzip"}},
         304,
         "",
         js_gz,
         kForever,
         nullptr,
         true},
        {"GET",
         "/frontend/",
         {{"If-None-Match", index}},
         304,
         "",
         index,
         kRevalidate,
         nullptr,
         false},
        {"GET",
         "/frontend/index.html",
         {{"If-None-Match", "W/" + index}},
         304,
         "",
         index,
         kRevalidate,
         nullptr,
         false},
        {"GET",
         "/frontend/index.html",
         {{"If-None-Match", "\"x\", " + index}},
         304,
         "",
         index,
         kRevalidate,
         nullptr,
         false},
        {"GET",
         "/frontend/index.html",
         {{"If-None-Match", "*"}},
         304,
         "",
         index,
         kRevalidate,
         nullptr,
         false},
        {"GET",
         "/frontend/index.html",
         {{"If-None-Match", "\"x\""}},
         200,
         "<h1>front</h1>",
         index,
         kRevalidate,
         nullptr,
         false},
        {"GET",
         "/frontend/index.html",
         {{"If-None-Match", index.substr(1)}},
         200,
         "<h1>front</h1>",
         index,
         kRevalidate,
         nullptr,
         false},
        // Lifetimes follow the name asked for; a file without a sibling does not vary.
        {"GET", "/frontend/", {}, 200, "<h1>front</h1>", index, kRevalidate, nullptr, false},
        {"GET",
         "/frontend/assets/main.07d2bf0d12655d9f.css",
         {},
         200,
         "p{}",
         etag_of("p{}"),
         kForever,
         nullptr,
         false},
        {"GET",
         "/frontend/assets/logo-20261221.svg",
         {},
         200,
         "<svg/>",
         etag_of("<svg/>"),
         kRevalidate,
         nullptr,
         false},
        {"GET",
         "/frontend/app/settings-page.js",
         {},
         200,
         "settings()",
         etag_of("settings()"),
         kRevalidate,
         nullptr,
         false},
        {"GET", "/frontend/latest.js", {}, 200, kHashedJs, js, kRevalidate, nullptr, true},
        {"GET",
         "/frontend/app/style.css",
         {{"Accept-Encoding", "gzip"}},
         200,
         kStyleGz,
         etag_of(kStyleGz),
         kRevalidate,
         "gzip",
         true},
        // HEAD: the same headers without the body.
        {"HEAD", kHashed, {{"Accept-Encoding", "gzip"}}, 200, "", js_gz, kForever, "gzip", true},
        {"HEAD",
         "/frontend/index.html",
         {{"If-None-Match", index}},
         304,
         "",
         index,
         kRevalidate,
         nullptr,
         false},
    };
    for (const auto& c : cases) {
        // Only the first header goes into the trace, and an empty list has to be tested for before
        // indexing it.
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target) + " " +
                     (c.headers.empty() ? "" : c.headers[0].first + ": " + c.headers[0].second));
        HttpResult r = client.request(c.method, c.target, {}, c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("ETag"), c.etag);
        EXPECT_EQ(r.header("Cache-Control"), c.cache_control);
        // A 304 has no body to describe, so the encoding is absent there even when the tag belongs
        // to the gzip form.
        EXPECT_EQ(r.header("Content-Encoding"),
                  c.encoding ? std::optional<std::string>(c.encoding) : std::nullopt);
        EXPECT_EQ(r.header("Vary"),
                  c.vary ? std::optional<std::string>("Accept-Encoding") : std::nullopt);
        if (c.status == 304) {
            EXPECT_EQ(r.header("Content-Type"), std::nullopt);
        }
        // The literal is a string_view so that the text is compared, not two pointers. The one
        // HEAD row with status 200 asks for the gzip form, 24 bytes long, so that size is written
        // in here; another such row for a different file would need its own.
        if (c.method == "HEAD"sv && c.status == 200) {
            EXPECT_EQ(r.header("Content-Length"), std::to_string(kHashedJsGz.size()));
        }
    }
}

// A file rewritten in place gets a new tag at once, so a client holding the old one gets the
// new bytes.
TEST_F(StaticFiles, ARewrittenFileGetsANewTag) {
    TestServer server(*app);
    auto client = server.client();
    const std::string old_tag = etag_of("body{}");
    EXPECT_EQ(client.get("/frontend/app/style.css").header("ETag"), old_tag);
    // The path stays the same and only the bytes change, from 6 to 15. A tag remembered by path
    // from the first request would still match the client's old one and give a 304. No gzip is
    // accepted here, so the old compressed sibling plays no part.
    write_file(base / "site/app/style.css", "body{color:red}");
    HttpResult r = client.get("/frontend/app/style.css", {{"If-None-Match", old_tag}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "body{color:red}");
    EXPECT_EQ(r.header("ETag"), etag_of("body{color:red}"));
}

TEST(StaticFilesNames, ContentHashedNames) {
    // The accepted names share one shape: a dash or dot, at least eight lower-case hexadecimal
    // characters with both a digit and a letter among them, then a single extension. In
    // index-3f2a9c1b.js.map the part before the last extension is js, so it fails. Doubtful names
    // count as not hashed, because a wrong yes would leave an outdated file in browsers for a
    // year, while a wrong no costs one extra request.
    const std::pair<std::string_view, bool> cases[] = {
        {"index-3f2a9c1b.js", true},
        {"main.07d2bf0d12655d9f.css", true},
        {"chunk-0a1b2c3d4e5f6a7b8c9d.mjs", true},
        {"index-3f2a9c1.js", false},   // 7 characters
        {"index-3F2A9C1B.js", false},  // upper case is not what build tools write
        {"app-settings.js", false},
        {"vendor-deadbeef.js", false},  // letters only
        {"logo-20261221.svg", false},   // digits only: a date or a version
        {"3f2a9c1b.js", false},         // no separator
        {"index-3f2a9c1b", false},      // no extension
        {"index-3f2a9c1b.js.map", false},
        {"index-3f2a9c1g.js", false},
        {"index.html", false},
    };
    for (const auto& [name, hashed] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(is_content_hashed(name), hashed);
    }
}

TEST(StaticFilesMissingDir, MountOfAMissingDirectoryServesNothing) {
    auto app = sample::make_app(std::make_shared<sample::Probe>());
    // Mounting does not fail for a directory that is not there. The application still starts, and
    // both the index page and a named file below the prefix answer 404.
    app->mount_static("/frontend", fs::temp_directory_path() / "ombrel_no_such_dir");
    TestServer server(*app);
    EXPECT_EQ(server.client().get("/frontend/").status, 404);
    EXPECT_EQ(server.client().get("/frontend/index.html").status, 404);
}

TEST(StaticFilesContentType, FollowsTheExtension) {
    // The extension is compared without regard to case and its text type gets a charset, which the
    // image and font types below do not. A name without an extension falls back to the general
    // binary type.
    EXPECT_EQ(content_type_for("a/B.HTML"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("x.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("x.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace ombrel::http
