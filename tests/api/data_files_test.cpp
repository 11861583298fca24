// The data-file routes over HTTP: every refusal of a name, a size or a taken name, the round
// trip of upload, listing and delete, and what the folder does with links, directories and
// concurrent uploads of one name.
#include "tulmex_ombrel/api/data_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/support/error.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_server.hpp"
#include "tulmex_ombrel/api/data_file_folder.hpp"
#include "tulmex_ombrel/nodes/file_roots.hpp"

namespace ombrel::api {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using ombrel::testing::HttpResult;
using ombrel::testing::ScopedEnv;
using ombrel::testing::TempDir;

// Drives the data-file routes over HTTP and checks both the answers and what is on disk
// afterwards. The fixture sets the data folder and the size limit through environment variables,
// then builds an application with only these routes and starts a server on it; members are built
// in the order they are declared, so the settings are in place before the router is made. Tests
// upload with put() and compare the API's listing with the folder's real entries, since the
// listing adds the shipped samples and leaves out entries that are not data files. The last test
// reads the limit setting directly, without a server.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// Seventeen bytes, also sent under a .json name: an upload is judged by its name and size, not by
// whether the content fits the extension.
const std::string CSV = "id,x\n1,2.5\n2,3.5\n";

// A data folder of its own under a scratch directory, a limit of 1 MiB, and a server with only
// the data-file routes, made after the settings.
class DataFilesApi : public ::testing::Test {
  protected:
    // Declared first and so destroyed last, after the server that works inside it.
    TempDir base{"ombrel_data_files"};
    // Only the path is set here; the folder itself is not created, and the first accepted upload
    // has to make it.
    const fs::path data = base.path() / "data";
    ScopedEnv data_setting{nodes::DataFolders::VARIABLE, data.string()};
    ScopedEnv limit_setting{DataFileFolder::MAX_MB_VARIABLE, "1"};
    // The lambda is called on the spot, so the router is added while the member is being
    // initialized and the server below starts on a finished application.
    std::unique_ptr<http::Application> app = [] {
        auto a = std::make_unique<http::Application>(
            http::AppInfo{.title = "Data files test", .version = "1.0.0"});
        a->include(make_data_files_router());
        return a;
    }();
    // Holds a reference to the application, so it must stay declared after `app` to be destroyed
    // before it.
    ombrel::testing::TestServer server{*app};
    ombrel::testing::HttpTestClient client = server.client();

    // The name goes into the path as given, so callers percent-encode it themselves, and `query`
    // brings its own leading question mark.
    HttpResult put(const std::string& name, std::string body, const std::string& query = "") {
        return client.request("PUT", "/data-files/" + name + query, std::move(body),
                              {{"Content-Type", "text/csv"}});
    }
    // The names listed, samples marked with a leading '*'.
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        // The parsed list is kept in a variable because the loop walks references into it.
        const bj::value list = client.get("/data-files/").json();
        for (const bj::value& f : list.at("files").as_array())
            names.push_back(fmt::format("{}{}", f.at("sample").as_bool() ? "*" : "",
                                        std::string_view(f.at("name").as_string())));
        return names;
    }
    // Returns every entry, including dot files, directories and leftovers the API would not list,
    // and throws when the folder does not exist.
    std::vector<std::string> folder_entries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(data))
            names.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to be comparable with
        // a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(DataFilesApi, RefusalsNameTheirReason) {
    // 252 letters and the 4 characters of the extension make 256 bytes, one more than the limit of
    // 255.
    const std::string long_name = std::string(252, 'a') + ".csv";  // 256 bytes
    struct Case {
        std::string name;  // as sent in the path, percent-encoded
        // 400 stands for a malformed name, 415 for a name without an accepted extension, and 404
        // for a path that matches no route.
        int status;
        std::string detail;  // empty: the status alone is checked
    } cases[] = {
        {"..", 400, "Invalid data file name '..': it holds '..'"},
        {"a..csv", 400, "Invalid data file name 'a..csv': it holds '..'"},
        {".hidden.csv", 400, "Invalid data file name '.hidden.csv': it starts with a dot"},
        {".csv", 400, "Invalid data file name '.csv': it starts with a dot"},
        {"a%5Cb.csv", 400, "Invalid data file name 'a\\b.csv': it holds a path separator"},
        {"a%00b.csv", 400, ""},  // a NUL
        {"a%0Ab.csv", 400, "Invalid data file name 'a\nb.csv': it holds a control character"},
        {"%FF.csv", 400, ""},     // not UTF-8
        {"%C0%AF.csv", 400, ""},  // an overlong '/'
        {long_name, 400, "Invalid data file name '" + long_name + "': it is longer than 255 bytes"},
        {"notes.txt", 415,
         "Unsupported data file type 'notes.txt': the name must end in .csv or .json"},
        {"pool", 415, ""},
        {"pool.csv.sh", 415, ""},
        // A decoded '/' splits the path: no route has two segments there.
        {"a%2Fb.csv", 404, "Not Found"},
        {"..%2F..%2Fetc%2Fcron.csv", 404, "Not Found"},
    };
    for (const Case& c : cases) {
        HttpResult r = put(c.name, CSV);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (!c.detail.empty()) {
            EXPECT_EQ(r.json().at("detail"), c.detail.c_str()) << c.name;
        }
        // Delete applies the same name rules as upload: a name refused there with 400 or 415 gets
        // the same status here, not the 404 of a file that is merely absent.
        if (c.status != 404) {
            EXPECT_EQ(client.del("/data-files/" + c.name).status, c.status) << c.name;
        }
    }
    // Checked before the accepted uploads below, which create the folder.
    EXPECT_FALSE(fs::exists(data)) << "a refused upload made the folder";
    // Accepted names: any case of the extension, blanks and other scripts.
    for (const char* name : {"Pool.CSV", "run%201.json", "%C3%A9tude.csv"})
        EXPECT_EQ(put(name, CSV).status, 201) << name;
    // The stored names are the decoded ones. They sort by bytes: a capital P comes before a small
    // r, and the first byte of the accented letter, 0xC3, comes after both.
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"Pool.CSV", "run 1.json", "étude.csv"}));
}

TEST_F(DataFilesApi, UploadListReplaceAndDelete) {
    HttpResult stored = put("pool.csv", CSV);
    ASSERT_EQ(stored.status, 201) << stored.body;
    const bj::object info = stored.json().as_object();
    EXPECT_EQ(info.at("name"), "pool.csv");
    EXPECT_EQ(info.at("size"), static_cast<std::int64_t>(CSV.size()));
    // The path is absolute and points into the data folder, so it can be put into a node's
    // configuration as it stands.
    EXPECT_EQ(info.at("path"), (data / "pool.csv").string().c_str());
    EXPECT_EQ(info.at("sample"), false);
    EXPECT_TRUE(info.at("modified").is_string());
    EXPECT_EQ(read_file(data / "pool.csv"), CSV);

    // The shipped samples come first; the list tells the folder and the limit.
    const bj::object list = client.get("/data-files/").json().as_object();
    EXPECT_EQ(list.at("data_dir"), data.string().c_str());
    // The setting of 1 is counted in mebibytes: 1 << 20 = 1048576 bytes.
    EXPECT_EQ(list.at("max_bytes"), 1 << 20);
    EXPECT_EQ(listed(),
              (std::vector<std::string>{"*wing_designs.csv", "*wing_designs.json", "pool.csv"}));
    // Every listed path is one a node may read, the samples' included.
    const nodes::FileRoots roots = nodes::FileRoots::from_environment();
    // The roots are read from the same process environment as the server's settings, so this ties
    // what the listing offers to what a node's file lookup accepts.
    for (const bj::value& f : list.at("files").as_array())
        EXPECT_TRUE(roots.find(std::string(f.at("path").as_string()))) << f;

    // The new body differs from the stored one, so reading the file afterwards shows whether the
    // refusal really left it alone.
    HttpResult again = put("pool.csv", "id\n9\n");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json().at("detail"),
              "Data file 'pool.csv' already exists; send it with overwrite=true to replace it");
    EXPECT_EQ(read_file(data / "pool.csv"), CSV);
    // Saying false outright must behave like leaving the parameter out.
    EXPECT_EQ(put("pool.csv", "id\n9\n", "?overwrite=false").status, 409);
    HttpResult replaced = put("pool.csv", "id\n9\n", "?overwrite=true");
    EXPECT_EQ(replaced.status, 201);
    // Five bytes: "id", a newline, "9" and a newline. The size is that of the new content, not of
    // the 17 bytes it replaced.
    EXPECT_EQ(replaced.json().at("size"), 5);
    EXPECT_EQ(read_file(data / "pool.csv"), "id\n9\n");
    // A value that is not a boolean is refused as a bad parameter and is not read as false, which
    // would have given 409.
    EXPECT_EQ(put("pool.csv", "", "?overwrite=maybe").status, 422);

    // The first delete answers 204; repeating it finds nothing and answers 404.
    EXPECT_EQ(client.del("/data-files/pool.csv").status, 204);
    HttpResult gone = client.del("/data-files/pool.csv");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.json().at("detail"), "Data file 'pool.csv' not found in the data folder");
    // A sample's name names no file of the data folder: the sample stays.
    EXPECT_EQ(client.del("/data-files/wing_designs.csv").status, 404);
    EXPECT_EQ(listed(), (std::vector<std::string>{"*wing_designs.csv", "*wing_designs.json"}));
    // No temporary file is left behind.
    EXPECT_TRUE(folder_entries().empty());
}

TEST_F(DataFilesApi, TheLimitCountsBytes) {
    // Exactly 1048576 bytes, the largest size still accepted; the next upload is one byte longer.
    const std::string limit(1 << 20, 'x');
    EXPECT_EQ(put("big.csv", limit).status, 201);
    HttpResult over = put("bigger.csv", limit + "x");
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.json().at("detail"),
              "Data file 'bigger.csv' is too large: 1048577 bytes, the limit is 1048576 bytes "
              "(OMBREL_DATA_MAX_MB)");
    // The refused upload leaves neither a file under its name nor a partial one.
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"big.csv"}));
}

TEST_F(DataFilesApi, LinksAreReplacedNeverWrittenThroughAndOtherEntriesStay) {
    // Creates the data folder along with the directory, whose name ends in .csv so that only its
    // kind can keep it off the list.
    fs::create_directories(data / "dir.csv");
    // Lies outside the data folder, so writing through the link would change a file the routes
    // have no business with.
    const fs::path secret = base.write("secret.csv", "key\n1\n");
    fs::create_symlink(secret, data / "link.csv");
    base.write("data/.hidden.csv", "x\n");
    // Neither the link, the directory nor the dot file is a listed data file.
    EXPECT_EQ(listed(), (std::vector<std::string>{"*wing_designs.csv", "*wing_designs.json"}));

    // A link occupies its name although the listing hides it, so an upload without overwrite is a
    // conflict.
    EXPECT_EQ(put("link.csv", CSV).status, 409);
    EXPECT_EQ(put("link.csv", CSV, "?overwrite=true").status, 201);
    // The link itself was replaced by a regular file. The old target keeps its text, which the
    // check on `secret` confirms.
    EXPECT_FALSE(fs::is_symlink(data / "link.csv"));
    EXPECT_EQ(read_file(data / "link.csv"), CSV);
    EXPECT_EQ(read_file(secret), "key\n1\n");

    // Overwrite replaces files and links but not a directory: the answer is still 409, with a text
    // of its own.
    HttpResult onto_dir = put("dir.csv", CSV, "?overwrite=true");
    EXPECT_EQ(onto_dir.status, 409);
    EXPECT_EQ(onto_dir.json().at("detail"), "'dir.csv' in the data folder is not a regular file");
    EXPECT_EQ(client.del("/data-files/dir.csv").status, 404);
    EXPECT_TRUE(fs::is_directory(data / "dir.csv"));
}

TEST_F(DataFilesApi, OfConcurrentUploadsOfANewNameExactlyOneIsStored) {
    constexpr int writers = 8;
    // Sized in advance so that each thread writes only its own element and no lock is needed.
    std::vector<int> statuses(writers);
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&, i] {
            // Each thread has its own client, so the requests do not queue behind one another on a
            // shared one.
            ombrel::testing::HttpTestClient own = server.client();
            statuses[i] =
                own.request("PUT", "/data-files/race.csv", "id\n" + std::to_string(i)).status;
        });
    // All threads must have ended before their statuses are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
    // One 201 and seven 409 add up to the eight writers, which leaves no room for any other
    // status.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), writers - 1);
    // The losing uploads must not leave temporary files next to the winner.
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"race.csv"}));
}

TEST_F(DataFilesApi, TheDocumentShowsTheBodyAndEveryRefusal) {
    const bj::object& doc = app->openapi();
    const bj::value& upload = doc.at("paths").at("/data-files/{name}").at("put");
    // Compared as serialized text, so the order of the keys counts as well as their values.
    EXPECT_EQ(
        bj::serialize(upload.at("requestBody")),
        R"({"content":{"application/octet-stream":{"schema":{"type":"string","format":"binary"}}},"required":true})");
    std::vector<std::string> statuses;
    for (const auto& [status, answer] : upload.at("responses").as_object())
        statuses.emplace_back(status);
    // The responses come in the document's own order; sorting makes the comparison independent of
    // it.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"201", "400", "409", "413", "415", "422", "500"}));
    EXPECT_EQ(doc.at("paths")
                  .at("/data-files/")
                  .at("get")
                  .at("responses")
                  .at("200")
                  .at("content")
                  .at("application/json")
                  .at("schema")
                  .at("$ref"),
              "#/components/schemas/DataFileList");
}

TEST(DataFileSettings, TheLimitIsAWholeNumberOfMebibytes) {
    {
        // Without the variable the limit is 32 MiB, 33554432 bytes. Each block scopes its setting
        // so that it does not reach the next.
        ScopedEnv unset(DataFileFolder::MAX_MB_VARIABLE, std::nullopt);
        EXPECT_EQ(DataFileFolder::from_environment().max_bytes(), 32u << 20);
    }
    {
        // Blanks around the number are ignored: the result is 2 MiB, 2097152 bytes.
        ScopedEnv two(DataFileFolder::MAX_MB_VARIABLE, " 2 ");
        EXPECT_EQ(DataFileFolder::from_environment().max_bytes(), 2u << 20);
    }
    // Zero, a negative number, a fraction or a word is an error and does not fall back to the
    // default, so a mistyped limit shows up at once.
    for (const char* bad : {"", "0", "-1", "1.5", "lots"}) {
        ScopedEnv setting(DataFileFolder::MAX_MB_VARIABLE, bad);
        EXPECT_THROW(DataFileFolder::from_environment(), ValueError) << bad;
    }
}

}  // namespace
}  // namespace ombrel::api
