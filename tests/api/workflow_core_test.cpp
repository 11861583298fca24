/*
 * Takes workflows through their life over HTTP: creation, listing, reading, patching and deletion,
 * and then how ids travel in paths and what the generated API document says. Most tests use only
 * the routes and compare an answer with a later read, so that a value merely echoed back would be
 * noticed. Where a test needs an id that the create route would not hand out, it puts the workflow
 * into the engine directly, on the server's loop. Exact listings and counts rely on the fixture
 * having emptied the store.
 */
#include "tulmex_ombrel/api/workflow_core.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/support/clock.hpp"
#include "text_match.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "workflow_api_fixture.hpp"

namespace ombrel::api::testing {
namespace {

// A JSON object is walked in the order its members were inserted, so comparing this with
// field_names checks the order of an answer's members as well as their names.
std::vector<std::string> member_names(const bj::object& o) {
    std::vector<std::string> out;
    for (const auto& m : o) out.emplace_back(m.key());
    return out;
}

// Reads the names from the record type itself, so a field added to the record is expected in the
// answer without a change to the test.
std::vector<std::string> field_names(const record::RecordTypePtr& type) {
    std::vector<std::string> out;
    for (const auto& f : type->fields()) out.push_back(f.name);
    return out;
}

// Text that does not parse is recorded as a failure and replaced by a default timestamp, so the
// calling test goes on; a value that is no string makes as_string throw.
Timestamp time_of(const bj::value& v) {
    auto t = parse_iso_text(v.as_string());
    EXPECT_TRUE(t) << v;
    return t.value_or(Timestamp{});
}

using CoreApi = WorkflowApi;

TEST_F(CoreApi, CreateWithOnlyANameFillsTheDefaults) {
    // Read before the request is sent, so the number in the new id, which comes from the same
    // clock, cannot be lower.
    const auto before = unix_millis();
    HttpResult r = client_.post_json("/workflows/", bj::object{{"name", "Design study"}});
    ASSERT_EQ(r.status, 201) << r.body;
    const bj::object answer = r.json().as_object();
    EXPECT_EQ(member_names(answer), field_names(workflow_response_record()));

    const std::string id(answer.at("workflow_id").as_string());
    // The whole id has to match, and its number may not start with a zero. The captured digits are
    // compared with the clock below.
    const auto m = ombrel::testing::match_whole(id, "workflow_([1-9][0-9]*)");
    ASSERT_TRUE(m) << id;
    // The clock's milliseconds, or a little more right after a burst of creations.
    EXPECT_GE(std::stoll((*m)[1]), before);

    EXPECT_EQ(answer.at("name"), "Design study");
    EXPECT_TRUE(answer.at("description").is_null());
    EXPECT_EQ(answer.at("tags"), bj::array{});
    EXPECT_EQ(answer.at("status"), "pending");
    EXPECT_EQ(answer.at("node_count"), 0);
    EXPECT_EQ(answer.at("connection_count"), 0);
    // Not strictly less, because a new workflow may carry the same instant in both fields.
    EXPECT_LE(time_of(answer.at("created_at")), time_of(answer.at("updated_at")));

    // The same workflow is what every later request sees.
    HttpResult read = client_.get("/workflows/" + id);
    EXPECT_EQ(read.status, 200);
    // Compares the complete answers, so a read that formats or counts anything differently from
    // the creation fails here.
    EXPECT_EQ(read.json(), r.json());
}

TEST_F(CoreApi, CreateKeepsEveryMemberAndIgnoresUnknownOnes) {
    HttpResult r = client_.post_json("/workflows/", bj::object{{"name", ""},
                                                               {"description", "Wing \xc3\xa9tude"},
                                                               {"tags", bj::array{"wing", "2024"}},
                                                               {"owner", "nobody"}});
    ASSERT_EQ(r.status, 201) << r.body;
    // An empty name is accepted and kept; only a missing name or one that is not a string is
    // refused, as the test of malformed bodies shows.
    EXPECT_EQ(r.json().at("name"), "");
    EXPECT_EQ(r.json().at("description"), "Wing \xc3\xa9tude");
    EXPECT_EQ(r.json().at("tags"), (bj::array{"wing", "2024"}));
    // A member that the request record does not know is dropped without an error.
    EXPECT_FALSE(r.json().as_object().contains("owner"));
    // UTF-8 goes out as it is, not escaped.
    EXPECT_NE(r.body.find("Wing \xc3\xa9tude"), std::string::npos);
}

TEST_F(CoreApi, MalformedBodiesAre422ListsAndCreateNothing) {
    struct Case {
        const char* body;
        // One element per expected error, so the length of this vector also fixes how many errors
        // the answer must list.
        std::vector<std::string> locations;  // the last member of each entry's loc; "" any
    };
    // A wrong member is located by its name, a wrong array element by its index, and a body that
    // is empty or no object by "body" alone. The case with a null name and a numeric description
    // shows that checking does not stop at the first error and reports them in field order.
    const Case cases[] = {
        {R"({})", {"name"}},
        {R"({"name": 5})", {"name"}},
        {R"({"name": "x", "tags": "wing"})", {"tags"}},
        {R"({"name": "x", "tags": [1]})", {"0"}},
        {R"({"name": null, "description": 5})", {"name", "description"}},
        {R"([])", {"body"}},
        {R"({"name": "x")", {""}},
        {R"(name=x)", {""}},
        {"", {"body"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        HttpResult r = client_.send_text("POST", "/workflows/", c.body);
        ASSERT_EQ(r.status, 422) << r.body;
        const bj::array entries = r.json().at("detail").as_array();
        ASSERT_EQ(entries.size(), c.locations.size()) << r.body;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const bj::array& loc = entries[i].at("loc").as_array();
            // Each location is a path that starts at "body". For {"name": "x", "tags": [1]} its
            // last step is the index 0.
            EXPECT_EQ(loc.front(), "body");
            if (c.locations[i].empty()) continue;  // a JSON offset
            // Names arrive as strings and indexes as numbers, so both are turned into text before
            // the comparison.
            const bj::value& last = loc.back();
            EXPECT_EQ(last.is_string() ? std::string(last.as_string())
                                       : std::to_string(last.to_number<std::int64_t>()),
                      c.locations[i]);
        }
    }
    // Looked at once after all cases: a single workflow created by any of them would show here.
    EXPECT_EQ(client_.get("/workflows/").json(), bj::array{});
}

// Creations that arrive together, many within one millisecond, all succeed with ids of their
// own, and the ids' numbers follow the order in which the workflows were created.
TEST_F(CoreApi, ConcurrentCreationsAllSucceedWithDistinctIds) {
    const std::vector<HttpResult> answers =
        post_concurrently("/workflows/", bj::object{{"name", "burst"}}, 100);
    // A set drops repeated ids, so its size equals the number of answers only if all ids differ.
    std::set<std::string> ids;
    for (const HttpResult& r : answers) {
        ASSERT_EQ(r.status, 201) << r.body;
        ids.insert(text(r.json().at("workflow_id")));
    }
    EXPECT_EQ(ids.size(), answers.size());
    // The listing follows the order of creation, which the answers do not, so the ids are checked
    // for rising numbers here.
    const bj::array listed = client_.get("/workflows/").json().as_array();
    ASSERT_EQ(listed.size(), answers.size());
    // The numbers are positive, so starting from zero lets the first one pass.
    std::int64_t previous = 0;
    for (const auto& w : listed) {
        const std::string id = text(w.at("workflow_id"));
        EXPECT_TRUE(ids.contains(id)) << id;
        // Cuts off the nine characters of the prefix and converts the rest; "workflow_1700" gives
        // 1700.
        const std::int64_t number = std::stoll(id.substr(std::string("workflow_").size()));
        EXPECT_GT(number, previous) << id;
        previous = number;
    }
}

// An id that the allocator did not hand out (a workflow put into the store directly, here one
// for each millisecond of the next few seconds) is still refused, never overwritten.
TEST_F(CoreApi, ACreationUnderAnIdTakenOutsideTheAllocatorIsRefused) {
    // In milliseconds, and also the number of ids taken. The refusal depends on the request
    // arriving within this span, counted from before the ids were stored, so a much smaller window
    // could run out while the loop below is still filling it.
    constexpr std::int64_t window = 5000;
    const std::int64_t from = on_loop([]() -> asio::awaitable<std::int64_t> {
        // The clock is read right before the loop, so the first id taken is that of the current
        // millisecond. With a start of 1000 the taken ids would run from 1000 to 5999.
        const std::int64_t start = unix_millis();
        for (std::int64_t ms = start; ms < start + window; ++ms) {
            workflow::WorkflowMetadata metadata{.name = "earlier"};
            co_await get_execution_engine().create_workflow("workflow_" + std::to_string(ms),
                                                            metadata);
        }
        co_return start;
    });
    HttpResult r = client_.post_json("/workflows/", bj::object{{"name", "twin"}});
    ASSERT_EQ(r.status, 400) << r.body;
    const std::string message = text(r.json().at("detail"));
    const auto m = ombrel::testing::match_whole(
        message, "Failed to create workflow: Workflow 'workflow_(\\d+)' already exists");
    // The message names the id that was tried, which the test cannot know beforehand; its number
    // is then checked to lie in the half-open range of the taken ones.
    ASSERT_TRUE(m) << message;
    EXPECT_GE(std::stoll((*m)[1]), from);
    EXPECT_LT(std::stoll((*m)[1]), from + window);
    // Nothing was added, and the earlier workflow of that id is untouched.
    EXPECT_EQ(client_.get("/workflows/").json().as_array().size(),
              static_cast<std::size_t>(window));
    // The earlier name, not "twin", proves that the stored workflow was not replaced by the
    // refused one.
    EXPECT_EQ(client_.get("/workflows/workflow_" + (*m)[1]).json().at("name"), "earlier");
}

TEST_F(CoreApi, ListShowsCreationOrderWithoutDeletedOnes) {
    // An empty store lists as an empty array, not as null or an error.
    EXPECT_EQ(client_.get("/workflows/").json(), bj::array{});
    const std::string first = create_workflow("one");
    const std::string second = create_workflow("two");
    const std::string third = create_workflow("three");
    // Deleting the middle one of three shows both that it disappears and that the others keep
    // their order.
    EXPECT_EQ(client_.del("/workflows/" + second).status, 204);

    HttpResult r = client_.get("/workflows/");
    ASSERT_EQ(r.status, 200);
    const bj::array listed = r.json().as_array();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(text(listed[0].at("workflow_id")), first);
    EXPECT_EQ(listed[0].at("name"), "one");
    EXPECT_EQ(text(listed[1].at("workflow_id")), third);

    // The collection path without its slash is redirected to it.
    HttpResult redirect = client_.get("/workflows");
    // The client reports the redirect instead of following it, so status and target can be
    // checked. A 307 obliges a client to repeat the request with the same method and body.
    EXPECT_EQ(redirect.status, 307);
    EXPECT_EQ(redirect.header("Location"), "/workflows/");
}

TEST_F(CoreApi, PatchChangesOnlyWhatItNamesAndAlwaysMovesUpdatedAt) {
    HttpResult created = client_.post_json(
        "/workflows/", bj::object{{"name", "before"}, {"description", "kept"}, {"tags", {"t"}}});
    const bj::object original = created.json().as_object();
    const std::string path = "/workflows/" + std::string(original.at("workflow_id").as_string());

    // The expected name and description once the step is done. Steps build on each other, so their
    // order matters.
    struct Step {
        bj::value body;
        const char* name;
        const char* description;
    };
    // An empty body and a null description both leave the values alone, so null counts as not
    // named and does not clear a description. Tags sent in a patch have no effect.
    const Step steps[] = {
        {bj::object{}, "before", "kept"},
        {bj::object{{"description", nullptr}}, "before", "kept"},
        {bj::object{{"name", "after"}}, "after", "kept"},
        {bj::object{{"description", "new"}, {"tags", {"ignored"}}}, "after", "new"},
    };
    Timestamp last = time_of(original.at("updated_at"));
    for (const Step& step : steps) {
        SCOPED_TRACE(bj::serialize(step.body));
        // Without the pause, two updates could fall on the same instant and the strict comparison
        // of updated_at below would fail by chance.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        HttpResult r = patch(path, step.body);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json().at("name"), step.name);
        EXPECT_EQ(r.json().at("description"), step.description);
        EXPECT_EQ(r.json().at("tags"), (bj::array{"t"}));
        EXPECT_EQ(r.json().at("created_at"), original.at("created_at"));
        const Timestamp updated = time_of(r.json().at("updated_at"));
        // Strictly later even for the first two steps, which change no other member.
        EXPECT_GT(updated, last);
        last = updated;
        // Reading the workflow again shows that the patch was stored and not just reflected in its
        // answer.
        EXPECT_EQ(client_.get(path).json(), r.json());
    }

    HttpResult wrong = patch(path, bj::object{{"name", 5}});
    EXPECT_EQ(wrong.status, 422);
    EXPECT_TRUE(wrong.json().at("detail").is_array());
    // The refused patch must leave the name that the third step set.
    EXPECT_EQ(client_.get(path).json().at("name"), "after");
}

TEST_F(CoreApi, AbsentIdsAnswer404WithTheDecodedId) {
    // A plain id, one with a space and one with characters of several bytes, so that encoding in
    // the path and decoding in the message are both exercised.
    const std::string ids[] = {"workflow_1", "my flow", "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93"};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const std::string path = "/workflows/" + encode(id);
        const bj::value expected = detail("Workflow '" + id + "' not found");
        HttpResult got = client_.get(path);
        EXPECT_EQ(got.status, 404);
        EXPECT_EQ(got.json(), expected);
        // The body is a valid patch, so the status can only come from the missing workflow and not
        // from the check of the body.
        HttpResult patched = patch(path, bj::object{{"name", "x"}});
        EXPECT_EQ(patched.status, 404);
        EXPECT_EQ(patched.json(), expected);
        HttpResult deleted = client_.del(path);
        EXPECT_EQ(deleted.status, 404);
        EXPECT_EQ(deleted.json(), expected);
    }
    // Bytes that are not UTF-8 come back as the replacement character.
    HttpResult invalid = client_.get("/workflows/a%FFb");
    EXPECT_EQ(invalid.status, 404);
    // The literal is split because a hex escape takes in all hex digits that follow: without the
    // break, the letter b would be read as part of the last escape.
    EXPECT_EQ(invalid.json(), detail("Workflow 'a\xef\xbf\xbd"
                                     "b' not found"));
}

TEST_F(CoreApi, PercentEncodedIdsReachTheWorkflowOfThatId) {
    // The create route names its workflows itself, with a prefix and a number, so an id with a
    // space and an accented letter has to be put in through the engine.
    const std::string id = "flow \xc3\xbc 1";
    on_loop([id]() -> asio::awaitable<void> {
        workflow::WorkflowMetadata metadata{.name = "u"};
        co_await get_execution_engine().create_workflow(id, metadata);
    });
    HttpResult r = client_.get("/workflows/" + encode(id));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(text(r.json().at("workflow_id")), id);

    EXPECT_EQ(client_.del("/workflows/" + encode(id)).status, 204);
    // The second deletion finds nothing, which shows that the first one removed the workflow under
    // its decoded id.
    HttpResult again = client_.del("/workflows/" + encode(id));
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.json(), detail("Workflow '" + id + "' not found"));
}

TEST_F(CoreApi, TheEngineIsMadeOnceWithTheServicesTheRoutesUse) {
    EXPECT_EQ(&get_execution_engine(), &get_execution_engine());
    // The fixture clears the store through get_execution_engine() while the routes work on the
    // process services. If these were two engines, the clearing would not reach the workflows that
    // the routes see.
    EXPECT_EQ(&get_execution_engine(), &process_services().engine);
    const std::string id = create_workflow();
    // Crosses from one side to the other: created over HTTP, then found by a direct lookup on the
    // loop.
    auto found = on_loop([id]() { return get_execution_engine().get_workflow(id); });
    EXPECT_NE(found, nullptr);
}

// Every workflow operation appears in the generated document under its group's tag, and the
// records the answers follow are published with their field descriptions.
TEST_F(CoreApi, TheDocumentListsEveryOperationUnderItsGroupTag) {
    HttpResult r = client_.get("/openapi.json");
    ASSERT_EQ(r.status, 200) << r.body;
    const bj::value doc = r.json();
    // Maps each operation's summary to its first tag. Summaries have to be unique for this, since
    // a later operation with the same one would overwrite the earlier entry.
    std::map<std::string, std::string> tag_of;
    for (const auto& [path, item] : doc.at("paths").as_object())
        for (const auto& [method, op] : item.as_object())
            tag_of[text(op.at("summary"))] = text(op.at("tags").at(0));
    // A sample with at least one operation from each of the six route groups, so a group that was
    // not included in the application, or was given another tag, is noticed.
    const std::pair<const char*, const char*> expected[] = {
        {"Create Workflow", "Workflows"},
        {"Delete Workflow", "Workflows"},
        {"Add Node", "Workflow Nodes"},
        {"Get Compatible Connections", "Workflow Nodes"},
        {"Add Connection", "Workflow Connections"},
        {"Remove Connection", "Workflow Connections"},
        {"Execute Workflow", "Workflow Execution"},
        {"Get Data Flow", "Workflow Execution"},
        {"List Surrogate Nodes", "Surrogates"},
        {"Workflow Events", "Workflow Events"},
        {"Get Subscriber Count", "Workflow Events"},
    };
    for (const auto& [summary, tag] : expected) {
        // Tested before the lookup, because operator[] would insert an empty tag for a missing
        // summary and report a wrong tag instead of a missing operation.
        ASSERT_TRUE(tag_of.contains(summary)) << summary;
        EXPECT_EQ(tag_of[summary], tag) << summary;
    }
    // The published default for the input key has to be the one that the connection routes apply
    // when a request leaves the key out.
    const bj::value& schemas = doc.at("components").at("schemas");
    EXPECT_EQ(schemas.at("WorkflowResponse").at("properties").at("node_count").at("description"),
              "Number of nodes");
    EXPECT_EQ(schemas.at("ConnectionRequest").at("properties").at("target_input_key").at("default"),
              "dataset");
}

}  // namespace
}  // namespace ombrel::api::testing
