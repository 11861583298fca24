/*
 * Runs the UI store routes over real HTTP: a server is started once for the suite, and the tests
 * send requests to it and compare status, body and sometimes headers. The store is reset on the
 * server's loop before each fixture test, so key order and totals can be compared exactly. Most
 * checks read the result back through a second request, which shows what was stored and not only
 * what was answered. One test outside the fixture builds its own application and store, to show
 * that the routes use the services handed to them.
 */
#include "tulmex_ombrel/api/ui_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <memory>
#include <string>
#include <vector>

#include "catalog_test_support.hpp"
#include "platform/json/syntax_check.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/storage/ui_store_memory.hpp"
#include "tulmex_ombrel/storage/ui_store_storage.hpp"

namespace ombrel::api {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using ombrel::testing::HttpResult;

// The application and server are static and shared by the suite's tests, while the client belongs
// to each test object. State left in the store by one test is removed by SetUp of the next, so the
// tests don't depend on their order.
class UIStoreApi : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        app_ = new http::Application({.title = "UI store test", .version = "1.0.0"});
        // The routes are added before the server is built over the application, so they are in
        // place for the first request.
        app_->include(make_ui_store_router(api::process_services()));
        server_ = new ombrel::testing::TestServer(*app_);
    }
    static void TearDownTestSuite() {
        // The server was built over the application by reference, so it has to go first.
        delete server_;
        delete app_;
    }
    // A fresh, empty store for every test, dropped on the loop where the handlers use it.
    void SetUp() override {
        ombrel::testing::run_on_loop(*server_, []() -> asio::awaitable<void> {
            storage::reset_ui_store_storage();
            co_return;
        });
    }

    // This initializer runs for each test object, which gtest creates after SetUpTestSuite, so
    // server_ already points to the running server. Moving the server's creation into SetUp would
    // make this read a null pointer.
    ombrel::testing::HttpTestClient client_{server_->port()};

    // The key goes into the path as it is, so callers percent-encode it themselves. The data is
    // JSON text carried as a string: post("k", "1") sends {"data":"1"}, not {"data":1}.
    HttpResult post(const std::string& key, const std::string& data) {
        return client_.post_json("/ui-store/" + key, bj::object{{"data", data}});
    }
    HttpResult put(const std::string& key, const std::string& data) {
        return client_.put_json("/ui-store/" + key, bj::object{{"data", data}});
    }
    // The answer's order is kept, and the array comparisons in the tests depend on it. An answer
    // without the member throws here and so fails the test.
    bj::value keys() { return client_.get("/ui-store/").json().at("keys"); }
    bj::value stats() { return client_.get("/ui-store/stats/info").json(); }

    static http::Application* app_;
    static ombrel::testing::TestServer* server_;
};

http::Application* UIStoreApi::app_ = nullptr;
ombrel::testing::TestServer* UIStoreApi::server_ = nullptr;

// Tests compare the whole error body with this, so an additional member would fail them as well as
// a different text.
bj::value detail_of(const std::string& text) {
    return bj::object{{"detail", text}};
}

TEST_F(UIStoreApi, CreateReadUpdateDeleteRoundTrip) {
    // The three spaces after the comma are deliberate: parsing and writing the text again would
    // lose them. The answer below is compared as raw text for the same reason.
    const std::string text = R"({"theme": "dark",   "layout": "grid"})";
    HttpResult created = post("prefs", text);
    EXPECT_EQ(created.status, 201);
    // The text comes back character for character, never re-encoded.
    EXPECT_EQ(created.body,
              R"({"key":"prefs","data":"{\"theme\": \"dark\",   \"layout\": \"grid\"}"})");

    HttpResult read = client_.get("/ui-store/prefs");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.json(), (bj::object{{"key", "prefs"}, {"data", text}}));

    HttpResult updated = put("prefs", "[1, 2]");
    EXPECT_EQ(updated.status, 200);
    EXPECT_EQ(updated.json(), (bj::object{{"key", "prefs"}, {"data", "[1, 2]"}}));
    EXPECT_EQ(client_.get("/ui-store/prefs").json().at("data"), "[1, 2]");

    HttpResult deleted = client_.del("/ui-store/prefs");
    EXPECT_EQ(deleted.status, 204);
    EXPECT_EQ(deleted.body, "");
    HttpResult gone = client_.get("/ui-store/prefs");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.json(), detail_of("UI data with key 'prefs' not found"));
}

TEST_F(UIStoreApi, AbsentKeysAnswer404WithTheDecodedKey) {
    for (const char* method : {"GET", "DELETE"}) {
        // The path carries a space as %20 and é as its two UTF-8 bytes, %C3%A9; the message has to
        // name the key with both decoded.
        HttpResult r = client_.request(method, "/ui-store/my%20key%C3%A9");
        EXPECT_EQ(r.status, 404) << method;
        EXPECT_EQ(r.json(), detail_of("UI data with key 'my key\xC3\xA9' not found")) << method;
    }
    // An update tests existence before the text: a broken text on an absent key is a 404.
    HttpResult r = put("absent", "{not json");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json(), detail_of("UI data with key 'absent' not found"));
    EXPECT_EQ(keys(), bj::array{});  // an update never creates
    // The same body on create is the text's refusal.
    EXPECT_EQ(post("absent", "{not json").status, 400);
}

TEST_F(UIStoreApi, EncodedKeysAreStoredDecoded) {
    EXPECT_EQ(post("my%20key%C3%A9", "1").json().at("key"), "my key\xC3\xA9");
    // The listing shows what was stored, so this fails if only the answer to the create were
    // decoded.
    EXPECT_EQ(keys(), (bj::array{"my key\xC3\xA9"}));
    EXPECT_EQ(client_.get("/ui-store/my%20key%C3%A9").status, 200);
}

TEST_F(UIStoreApi, CreateReplacesInPlaceAndRecreateGoesLast) {
    post("a", "1");
    post("b", "2");
    post("c", "3");
    // Creating an existing key is no conflict: it answers 201 again, replaces the text and leaves
    // the key at its first position.
    HttpResult again = post("a", "10");
    EXPECT_EQ(again.status, 201);
    EXPECT_EQ(keys(), (bj::array{"a", "b", "c"}));
    EXPECT_EQ(client_.get("/ui-store/a").json().at("data"), "10");

    // Deleting gives up the position, so the same key created again is listed after b and c.
    client_.del("/ui-store/a");
    post("a", "11");
    EXPECT_EQ(keys(), (bj::array{"b", "c", "a"}));
}

TEST_F(UIStoreApi, AcceptsAnySingleJsonValue) {
    // A number beyond a double inside the text is the text's own affair: the decoder reads it
    // as an infinity.
    const std::vector<std::string> texts = {"42",
                                            "true",
                                            "null",
                                            R"("quoted")",
                                            " {} ",
                                            "NaN",
                                            "-Infinity",
                                            "[Infinity, 1e5]",
                                            "[1e999, -1e400]"};
    // All texts go to one key. The create puts it there on the first pass and replaces it
    // afterwards, so the update finds the key each time and answers 200, not 404.
    for (const std::string& text : texts) {
        EXPECT_EQ(post("k", text).status, 201) << text;
        EXPECT_EQ(put("k", text).status, 200) << text;
    }
}

TEST_F(UIStoreApi, RefusesTextThatIsNotOneJsonValueAndKeepsTheStore) {
    // The key has to exist before the loop, or the updates would answer 404 without looking at the
    // text.
    post("k", "\"kept\"");
    struct Case {
        std::string text;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"", "Invalid JSON string: Expecting value: line 1 column 1 (char 0)"},
        {"{} {}", "Invalid JSON string: Extra data: line 1 column 4 (char 3)"},
        {"\xEF\xBB\xBF{}",
         "Invalid JSON string: Unexpected byte-order mark: line 1 column 1 (char 0)"},
        {"\"a\tb\"", "Invalid JSON string: Invalid control character at: line 1 column 3 (char 2)"},
        {"{\"a\": 1,\n\"b\" 2}",
         "Invalid JSON string: Expecting ':' delimiter: line 2 column 5 (char 13)"},
    };
    for (const Case& c : cases) {
        for (const bool update : {false, true}) {
            HttpResult r = update ? put("k", c.text) : post("k", c.text);
            EXPECT_EQ(r.status, 400) << c.text;
            EXPECT_EQ(r.json(), detail_of(c.detail)) << c.text;
        }
        // A refused create must not leave an entry behind either; the listing after the loop would
        // show "new".
        EXPECT_EQ(post("new", c.text).status, 400);
    }
    EXPECT_EQ(keys(), (bj::array{"k"}));
    EXPECT_EQ(client_.get("/ui-store/k").json().at("data"), "\"kept\"");
}

TEST_F(UIStoreApi, BodiesThatAreNotUIDataRequestsAre422Lists) {
    // Here the request body itself has the wrong shape, which is a 422 with a list of errors. A
    // data string that holds bad JSON is a 400 with a single message.
    const std::vector<std::string> bodies = {R"({"data": {"theme": "dark"}})",
                                             R"({"data": 5})",
                                             R"({"data": null})",
                                             R"({})",
                                             "not json at all",
                                             ""};
    for (const std::string& body : bodies) {
        // The key is absent, yet PUT answers 422 and not 404: the body's shape is judged before
        // the key is looked up.
        for (const char* method : {"POST", "PUT"}) {
            HttpResult r = client_.send_text(method, "/ui-store/k", body);
            EXPECT_EQ(r.status, 422) << method << " " << body;
            EXPECT_TRUE(r.json().at("detail").is_array()) << body;
        }
    }
    EXPECT_EQ(keys(), bj::array{});
    // Members other than data are ignored.
    HttpResult extra = client_.send_text("POST", "/ui-store/k", R"({"data": "1", "other": 2})");
    EXPECT_EQ(extra.status, 201);
    EXPECT_EQ(extra.json(), (bj::object{{"key", "k"}, {"data", "1"}}));
}

TEST_F(UIStoreApi, StatisticsCountCharactersNotBytes) {
    EXPECT_EQ(stats(), (bj::object{{"total_entries", 0}, {"total_size_bytes", 0}}));
    // Only the text is counted, quotes included; the six letters of the key add nothing.
    post("letter", "\"\xC3\xA9\"");  // three characters, four bytes
    EXPECT_EQ(stats(), (bj::object{{"total_entries", 1}, {"total_size_bytes", 3}}));
    post("escaped", R"("\u00e9")");  // eight characters
    // The escape counts as the six characters it is written with, not as the one it stands for: 3
    // + 8 = 11.
    EXPECT_EQ(stats(), (bj::object{{"total_entries", 2}, {"total_size_bytes", 11}}));
}

TEST_F(UIStoreApi, StatsPathIsAKeyAndStatsInfoIsTheStatistics) {
    // On an empty store this 404 shows that the path is taken as the key "stats", not as part of
    // the statistics route.
    EXPECT_EQ(client_.get("/ui-store/stats").status, 404);
    post("stats", "{}");
    EXPECT_EQ(client_.get("/ui-store/stats").json(),
              (bj::object{{"key", "stats"}, {"data", "{}"}}));
    EXPECT_EQ(stats(), (bj::object{{"total_entries", 1}, {"total_size_bytes", 2}}));
}

TEST_F(UIStoreApi, PrefixRoutesAnswerOnlyListingAndClearing) {
    for (const char* method : {"POST", "PUT"}) {
        HttpResult r = client_.send_text(method, "/ui-store/", R"({"data": "1"})");
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.json(), detail_of("Method Not Allowed"));
        EXPECT_EQ(r.header("Allow"), "GET, HEAD, DELETE");
    }
    // The client hands back the redirect without following it, so its status and target can be
    // checked.
    HttpResult redirected = client_.get("/ui-store");
    EXPECT_EQ(redirected.status, 307);
    EXPECT_EQ(redirected.header("Location"), "/ui-store/");
}

TEST_F(UIStoreApi, ClearAllEmptiesEverything) {
    post("a", "1");
    post("b", "[]");
    EXPECT_EQ(client_.del("/ui-store/").status, 204);
    EXPECT_EQ(keys(), bj::array{});
    EXPECT_EQ(client_.get("/ui-store/a").status, 404);
    // Deleting a key that the clearing took away is a 404, like any absent key.
    EXPECT_EQ(client_.del("/ui-store/b").status, 404);
    EXPECT_EQ(stats(), (bj::object{{"total_entries", 0}, {"total_size_bytes", 0}}));
    HttpResult again = client_.del("/ui-store/");  // an empty store clears too
    EXPECT_EQ(again.status, 204);
    EXPECT_EQ(again.body, "");
}

TEST_F(UIStoreApi, ResetOfTheStoreTakesEffectWithTheNextRequest) {
    post("a", "1");
    // The router and server stay as they were built, so the empty listing shows that the handlers
    // don't go on using the entries from before the reset.
    ombrel::testing::run_on_loop(*server_, []() -> asio::awaitable<void> {
        storage::reset_ui_store_storage();
        co_return;
    });
    EXPECT_EQ(keys(), bj::array{});
    EXPECT_EQ(client_.get("/ui-store/a").status, 404);
}

// The group works on the services it was built over: an application whose UI store slot is its
// own never touches the process-wide store.
TEST(UIStoreServices, TheGroupUsesTheStoreOfTheServicesItIsGiven) {
    // Declared before the services, application and server, so it is destroyed after them and
    // outlives every request that may use it.
    storage::StoreSlot<storage::UIStoreStorage> own_slot(
        []() -> std::shared_ptr<storage::UIStoreStorage> {
            return std::make_shared<storage::InMemoryUIStoreStorage>();
        });
    const Services& shared = process_services();
    // The members are given by position, so their order has to match Services. Everything but the
    // UI store slot is the process's own.
    Services own{shared.registry,  shared.events, shared.engine, shared.datasets,
                 shared.workflows, own_slot,      shared.tulmex, shared.renders};
    http::Application app({.title = "UI store test", .version = "1.0.0"});
    app.include(make_ui_store_router(own));
    ombrel::testing::TestServer server(app);
    ombrel::testing::HttpTestClient client(server.port());

    EXPECT_EQ(client.post_json("/ui-store/mine", bj::object{{"data", "1"}}).status, 201);
    // Both stores are read on the server's loop, where the handlers use them, not from the test's
    // thread.
    auto in_own = ombrel::testing::run_on_loop(
        server, [&own_slot] { return own_slot.get()->list_ui_keys(); });
    auto in_shared = ombrel::testing::run_on_loop(
        server, [] { return storage::get_ui_store_storage()->list_ui_keys(); });
    EXPECT_EQ(in_own, std::vector<std::string>{"mine"});
    // No reset comes before this test, so the shared store may hold keys of other tests. Only the
    // absence of "mine" is checked, not emptiness.
    EXPECT_TRUE(std::find(in_shared.begin(), in_shared.end(), "mine") == in_shared.end());
}

TEST_F(UIStoreApi, TooDeepTextIsTheGenericFailureAndTheServerGoesOn) {
    post("k", "1");
    // One bracket beyond the limit and none closed. The answer is 500 and not the 400 of a
    // malformed text, so the depth stops the check before the missing end is noticed.
    const std::string deep(json::MAX_JSON_NESTING + 1, '[');
    for (const char* method : {"POST", "PUT"}) {
        HttpResult r =
            client_.send_text(method, "/ui-store/k", bj::serialize(bj::object{{"data", deep}}));
        EXPECT_EQ(r.status, 500) << method;
        // A match at position 0 means the header starts with text/plain, so a charset may follow.
        // A missing header becomes an empty string and fails the check without throwing.
        EXPECT_EQ(r.header("Content-Type").value_or("").rfind("text/plain", 0), 0u);
    }
    EXPECT_EQ(client_.get("/ui-store/k").json().at("data"), "1");
    // Deep but within the bound is an ordinary text.
    std::string within(json::MAX_JSON_NESTING, '[');
    // Closing each bracket makes a valid text nested exactly as deep as the limit allows, so the
    // bound itself is accepted.
    within += std::string(json::MAX_JSON_NESTING, ']');
    EXPECT_EQ(post("k", within).status, 201);
}

TEST_F(UIStoreApi, DocumentShowsRecordsWithDescriptionsAndExamples) {
    const bj::object& doc = app_->openapi();
    // Lookups with at() throw when a member is missing, so a renamed schema or property fails the
    // test at that line.
    const auto& schemas = doc.at("components").at("schemas").as_object();
    const std::string example = R"({"theme": "dark", "layout": "grid"})";
    const auto& request = schemas.at("UIDataRequest");
    EXPECT_EQ(request.at("example"), (bj::object{{"data", example}}));
    EXPECT_EQ(request.at("properties").at("data").at("description"),
              "JSON string containing UI-specific information");
    const auto& response = schemas.at("UIDataResponse");
    EXPECT_EQ(response.at("example"), (bj::object{{"key", "user-preferences"}, {"data", example}}));
    EXPECT_EQ(response.at("properties").at("key").at("description"),
              "Unique identifier for the UI data");
    EXPECT_EQ(schemas.at("UIKeysResponse").at("properties").at("keys").at("description"),
              "List of all stored UI data keys");
    const auto& stats_props = schemas.at("UIStoreStatsResponse").at("properties");
    EXPECT_EQ(stats_props.at("total_entries").at("description"),
              "Total number of stored UI data entries");
    EXPECT_EQ(stats_props.at("total_size_bytes").at("description"),
              "Total size of stored data in bytes");

    const auto& paths = doc.at("paths").as_object();
    const auto& create = paths.at("/ui-store/{key}").at("post");
    EXPECT_EQ(create.at("tags"), (bj::array{"UI Store"}));
    EXPECT_EQ(create.at("summary"), "Create Ui Data");
    EXPECT_TRUE(create.at("responses").as_object().contains("201"));
    EXPECT_TRUE(paths.at("/ui-store/stats/info").as_object().contains("get"));
    // Only the presence of these two is checked; an additional method on the path would not fail
    // here.
    const std::vector<std::string> methods = {"get", "delete"};
    for (const auto& m : methods) EXPECT_TRUE(paths.at("/ui-store/").as_object().contains(m));
}

}  // namespace
}  // namespace ombrel::api
