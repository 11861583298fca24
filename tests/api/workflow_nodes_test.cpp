/*
 * Drives the node routes of a workflow server over HTTP and checks the status, the answer and the
 * state left behind. Every test makes a workflow of its own with create_workflow and sends its
 * requests through client_; where state matters, it reads the workflow back with further GETs, so
 * a wrong side effect shows even when the answer looks right. Two tests also step past HTTP with
 * on_loop, to put nodes into a workflow or to change the node registry. That registry belongs to
 * the whole process, so the test that changes it registers the types again before it ends.
 */
#include "tulmex_ombrel/api/workflow_nodes.hpp"

#include <gtest/gtest.h>

#include <set>

#include "text_match.hpp"
#include "workflow_api_fixture.hpp"

namespace ombrel::api::testing {
namespace {

using NodesApi = WorkflowApi;

// Keeps the order in which the object stores its members. Comparing two bj::object values ignores
// order, so a test that cares about the order of an answer's fields compares these names as a
// vector instead.
std::vector<std::string> member_names(const bj::object& o) {
    std::vector<std::string> out;
    for (const auto& m : o) out.emplace_back(m.key());
    return out;
}

TEST_F(NodesApi, AddNodeWithoutANameNamesItAfterTheTypeAndTheNewId) {
    const std::string wf = create_workflow();
    // Read before the request goes out, so it is a lower bound for the number in the new id: with
    // 1000 here, node_1000 and node_1007 pass and node_999 fails.
    const auto before = unix_millis();
    HttpResult r = add_node_result(wf, "test_source");
    ASSERT_EQ(r.status, 201) << r.body;
    const bj::object answer = r.json().as_object();
    std::vector<std::string> fields;
    for (const auto& f : node_response_record()->fields()) fields.push_back(f.name);
    // Checks that the answer has each declared field, no extra one, and all in the declared order.
    EXPECT_EQ(member_names(answer), fields);

    const std::string id = text(answer.at("node_id"));
    // The pattern has to cover the whole id and allows no leading zero, so node_0 and node_012
    // fail. Its group holds the digits that are compared with the clock below.
    const auto m = ombrel::testing::match_whole(id, "node_([1-9][0-9]*)");
    ASSERT_TRUE(m) << id;
    EXPECT_GE(std::stoll((*m)[1]), before);
    EXPECT_EQ(answer.at("node_type"), "test_source");
    // "Source" is the display name test_source is registered with, not the type's own name; an id
    // node_1234 gives "Source node_1234".
    EXPECT_EQ(text(answer.at("name")), "Source " + id);
    EXPECT_EQ(answer.at("status"), "pending");
    EXPECT_TRUE(answer.at("error_message").is_null());
    EXPECT_TRUE(answer.at("execution_time").is_null());
    EXPECT_EQ(answer.at("has_outputs"), false);
    EXPECT_EQ(answer.at("cache_enabled"), true);
    // The whole record: the four base fields first, then the type's own.
    EXPECT_EQ(answer.at("config"), (bj::object{{"name", "Source " + id},
                                               {"description", nullptr},
                                               {"cache_enabled", true},
                                               {"auto_execute", false},
                                               {"value", 1.0},
                                               {"delay_ms", 0},
                                               {"fail_message", nullptr}}));
    // A later GET has to give the same record as the POST did, so nothing in the first answer was
    // made up for that answer alone.
    EXPECT_EQ(client_.get(node_path(wf, id)).json(), r.json());
    EXPECT_EQ(client_.get("/workflows/" + wf).json().at("node_count"), 1);
}

TEST_F(NodesApi, RefusedAdditionsLeaveTheWorkflowUnchanged) {
    const std::string wf = create_workflow();
    const std::string path = "/workflows/" + wf + "/nodes";
    struct Case {
        const char* body;
        int status;
        const char* detail_prefix;  // 400: the start of the detail text; 422: a list
    };
    // A 400 is for a body of the right shape from which no node can be built: an unknown type, or
    // a member the configuration refuses. A 422 is for a body whose shape is already wrong: a
    // member missing or of the wrong JSON type, or text that is not JSON, as in the last case,
    // which lacks its closing brace. 1.5 fails delay_ms as it is not whole, 1e300 as it is whole
    // but beyond a 64-bit integer.
    const Case cases[] = {
        {R"({"node_type": "nope", "config": {}})", 400,
         "Failed to add node: Unknown node type: nope"},
        {R"({"node_type": "test_source", "config": {"name": null}})", 400, "Failed to add node: "},
        {R"({"node_type": "test_source", "config": {"value": "high"}})", 400,
         "Failed to add node: "},
        {R"({"node_type": "test_source", "config": {"delay_ms": 1.5}})", 400,
         "Failed to add node: "},
        {R"({"node_type": "test_source", "config": {"delay_ms": 1e300}})", 400,
         "Failed to add node: "},
        {R"({"config": {}})", 422, nullptr},
        {R"({"node_type": "test_source"})", 422, nullptr},
        {R"({"node_type": "test_source", "config": [1]})", 422, nullptr},
        {R"({"node_type": "test_source", "config": "name=x"})", 422, nullptr},
        {R"({"node_type": 3, "config": {}})", 422, nullptr},
        {R"({"node_type": "test_source", "config": {})", 422, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Sent as raw text, since the unclosed body could not be built as a JSON value.
        HttpResult r = client_.send_text("POST", path, c.body);
        ASSERT_EQ(r.status, c.status) << r.body;
        // A null prefix marks the 422 cases, where the detail is a list of errors instead of one
        // text.
        if (c.detail_prefix) {
            EXPECT_TRUE(text(r.json().at("detail")).starts_with(c.detail_prefix)) << r.body;
        } else {
            EXPECT_TRUE(r.json().at("detail").is_array()) << r.body;
        }
    }
    // Checked once after the whole loop: a node left behind by any of the cases would show up in
    // the list or in the count.
    EXPECT_EQ(client_.get(path).json(), bj::array{});
    EXPECT_EQ(client_.get("/workflows/" + wf).json().at("node_count"), 0);

    // Members the configuration does not declare are dropped, not refused.
    HttpResult extra = add_node_result(wf, "test_source", {{"zzz", 1}, {"name", "kept"}});
    ASSERT_EQ(extra.status, 201) << extra.body;
    EXPECT_EQ(extra.json().at("config").at("name"), "kept");
    EXPECT_FALSE(extra.json().at("config").as_object().contains("zzz"));

    HttpResult absent = client_.post_json("/workflows/workflow_0/nodes",
                                          bj::object{{"node_type", "test_source"}, {"config", {}}});
    EXPECT_EQ(absent.status, 404);
    EXPECT_EQ(absent.json(), detail("Workflow 'workflow_0' not found"));
}

// Additions to one workflow that arrive together all succeed with ids of their own, and the
// workflow lists the nodes in the order of their ids' numbers.
TEST_F(NodesApi, ConcurrentAdditionsAllSucceedWithDistinctIds) {
    const std::string wf = create_workflow();
    const std::vector<HttpResult> answers =
        post_concurrently("/workflows/" + wf + "/nodes",
                          bj::object{{"node_type", "test_source"}, {"config", bj::object{}}}, 100);
    std::set<std::string> ids;
    for (const HttpResult& r : answers) {
        ASSERT_EQ(r.status, 201) << r.body;
        ids.insert(text(r.json().at("node_id")));
    }
    // The set drops duplicates, so 100 answers that shared one id would leave 99 here.
    EXPECT_EQ(ids.size(), answers.size());
    const bj::array listed = client_.get("/workflows/" + wf + "/nodes").json().as_array();
    ASSERT_EQ(listed.size(), answers.size());
    // Starts below any number an id can have, so the first node passes and each later one must be
    // strictly greater than the one before it.
    std::int64_t previous = 0;
    for (const auto& n : listed) {
        const std::string id = text(n.at("node_id"));
        EXPECT_TRUE(ids.contains(id)) << id;
        // Cuts off the five characters of "node_" and compares the rest as numbers, since as text
        // node_10 would sort before node_9.
        const std::int64_t number = std::stoll(id.substr(std::string("node_").size()));
        EXPECT_GT(number, previous) << id;
        previous = number;
    }
}

// An id that the allocator did not hand out (nodes put into the workflow directly, one for
// each millisecond of the next few seconds) is still refused, never overwritten.
TEST_F(NodesApi, AnAdditionUnderAnIdTakenOutsideTheAllocatorIsRefused) {
    const std::string wf = create_workflow();
    // Milliseconds covered by the nodes put in beforehand. The request below has to get its id
    // within this time after the start; later than that, its number would lie past the taken ones
    // and the addition would succeed.
    constexpr std::int64_t window = 5000;
    const std::int64_t from = on_loop([wf]() -> asio::awaitable<std::int64_t> {
        auto graph = co_await get_execution_engine().get_workflow(wf);
        // Read once inside the coroutine and returned, so the ids taken and the bounds checked
        // below start from the same instant.
        const std::int64_t start = unix_millis();
        for (std::int64_t ms = start; ms < start + window; ++ms) {
            const std::string id = "node_" + std::to_string(ms);
            // Builds the node directly, past the route and its choice of id. validate fills in the
            // other members from their defaults, so a name is enough.
            graph->add_node(std::make_shared<SourceNode>(
                id, source_config()->validate(bj::object{{"name", "earlier"}})));
        }
        co_return start;
    });
    HttpResult r = add_node_result(wf, "test_source", {{"name", "twin"}});
    ASSERT_EQ(r.status, 400) << r.body;
    const std::string message = text(r.json().at("detail"));
    const auto m = ombrel::testing::match_whole(
        message, "Failed to add node: Node with ID 'node_(\\d+)' already exists");
    ASSERT_TRUE(m) << message;
    // The number refused must be one of those taken above, in the half-open range from the start
    // up to, but not including, start + 5000.
    EXPECT_GE(std::stoll((*m)[1]), from);
    EXPECT_LT(std::stoll((*m)[1]), from + window);
    // The refused node is not counted: 5000, not 5001.
    EXPECT_EQ(client_.get("/workflows/" + wf).json().at("node_count"), window);
}

TEST_F(NodesApi, PatchLaysMembersOverTheConfigurationAndKeepsTheCache) {
    const std::string wf = create_workflow();
    const std::string id = add_node(wf, "test_source", {{"name", "S"}, {"value", 3.0}});
    // Runs the node first, so that there are a status, outputs and a cache entry for the patch to
    // keep or lose.
    ASSERT_EQ(client_.post_json(node_path(wf, id, "/execute"), nullptr).status, 200);

    // Names one member only. The name S and the value 3.0 must come from the old configuration;
    // filling in the defaults instead would give a value of 1.0.
    HttpResult r = patch(node_path(wf, id), bj::object{{"config", {{"cache_enabled", false}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().at("node_type"), "test_source");
    EXPECT_EQ(r.json().at("name"), "S");
    EXPECT_EQ(r.json().at("cache_enabled"), false);
    EXPECT_EQ(r.json().at("config").at("value"), 3.0);
    // Both come from the run before the patch: changing the configuration neither resets the
    // status nor drops the outputs.
    EXPECT_EQ(r.json().at("status"), "completed");
    EXPECT_EQ(r.json().at("has_outputs"), true);

    // The entry stored by the run is still counted after the patch, while the list of keys is
    // expected to be empty.
    HttpResult cache = client_.get(node_path(wf, id, "/cache"));
    EXPECT_EQ(cache.json().at("cache_size"), 1);
    EXPECT_EQ(cache.json().at("cache_keys"), bj::array{});

    // A refused configuration leaves the old one in place.
    HttpResult bad = patch(node_path(wf, id), bj::object{{"config", {{"value", "high"}}}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(text(bad.json().at("detail")).starts_with("Failed to update node config: "));
    EXPECT_EQ(client_.get(node_path(wf, id)).json().at("config").at("value"), 3.0);

    // A missing config, one that is no object, and a text without its closing brace fail on the
    // shape of the body, hence 422 and a list, unlike the 400 for a bad value above.
    for (const char* body : {R"({})", R"({"config": 1})", R"({"config": {})"}) {
        SCOPED_TRACE(body);
        HttpResult refused = client_.send_text("PATCH", node_path(wf, id), body);
        EXPECT_EQ(refused.status, 422);
        EXPECT_TRUE(refused.json().at("detail").is_array());
    }
}

// A number too large for a double once slipped through as an infinity: the node was stored, its
// answer could not be written, and every listing of the workflow failed from then on.
TEST_F(NodesApi, NumbersBeyondAFloatAreRefusedAtTheirMemberAndNothingIsStored) {
    const std::string wf = create_workflow();
    const std::string path = "/workflows/" + wf + "/nodes";
    // The one-element error list expected for a number out of range. Only the path to the number
    // differs between the cases, so the message and the type are spelled out once.
    auto overflow_at = [](bj::array loc) {
        return bj::array{bj::object{
            {"loc", std::move(loc)},
            {"msg", "Unable to parse input as a number, exceeded the range of a 64-bit float"},
            {"type", "float_parsing_size"}}};
    };

    // Raw text again: a double ends near 1.8e308, so 1e999 could not be put into a JSON value and
    // sent from there.
    HttpResult added = client_.send_text(
        "POST", path, R"({"node_type": "test_source", "config": {"name": "S", "value": 1e999}})");
    ASSERT_EQ(added.status, 422) << added.body;
    EXPECT_EQ(added.json().at("detail"), overflow_at({"body", "config", "value"}));
    // The status is checked as well as the content, because an infinity has no JSON form and a
    // stored one would make the listing itself fail.
    HttpResult listed = client_.get(path);
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.json(), bj::array{});

    const std::string id = add_node(wf, "test_source", {{"name", "S"}, {"value", 3.0}});
    struct Case {
        const char* body;
        bj::array loc;
    } cases[] = {
        {R"({"config": {"value": -1e999}})", {"body", "config", "value"}},
        // Members the configuration would drop, and nested ones, are refused all the same.
        {R"({"config": {"value": 2.0, "bounds": [{"lower": 1e400}]}})",
         {"body", "config", "bounds", 0, "lower"}},
    };
    // The path names each step from the body down to the number, with array positions as integers:
    // the second case ends at element 0 of bounds, member lower.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        HttpResult r = client_.send_text("PATCH", node_path(wf, id), c.body);
        ASSERT_EQ(r.status, 422) << r.body;
        EXPECT_EQ(r.json().at("detail"), overflow_at(c.loc));
        // Still 3.0, although the second body carries a valid 2.0: one number out of range refuses
        // the whole patch, not just its own member.
        EXPECT_EQ(client_.get(node_path(wf, id)).json().at("config").at("value"), 3.0);
    }
    // The listing can still be written and holds the one node added above.
    listed = client_.get(path);
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.json().as_array().size(), 1u);
}

// A node whose class derives from the class of a type registered earlier is reported under
// that earlier type, and a PATCH builds that type's configuration.
TEST_F(NodesApi, TypeDetectionTakesTheFirstRegisteredMatchingType) {
    const std::string wf = create_workflow();
    HttpResult added = add_node_result(wf, "test_pass_plus", {{"name", "P"}, {"factor", 5.0}});
    ASSERT_EQ(added.status, 201) << added.body;
    // The answer to the POST carries the type that was asked for, test_pass_plus. The GET below
    // has only the stored node to go by and finds test_pass, which is registered first.
    EXPECT_EQ(added.json().at("node_type"), "test_pass_plus");
    EXPECT_EQ(added.json().at("config").at("factor"), 5.0);
    const std::string id = text(added.json().at("node_id"));

    EXPECT_EQ(client_.get(node_path(wf, id)).json().at("node_type"), "test_pass");
    HttpResult patched = patch(node_path(wf, id), bj::object{{"config", {{"increment", 2.0}}}});
    ASSERT_EQ(patched.status, 200) << patched.body;
    EXPECT_EQ(patched.json().at("node_type"), "test_pass");
    // The configuration of test_pass declares no factor, so the 5.0 given at the start is dropped
    // once the patch has rebuilt the configuration as that type's.
    EXPECT_FALSE(patched.json().at("config").as_object().contains("factor"));
    EXPECT_EQ(patched.json().at("config").at("increment"), 2.0);
}

TEST_F(NodesApi, ListFilterMatchesTheFoundTypeExactly) {
    const std::string wf = create_workflow();
    // The four nodes are added in the order the unfiltered listing must show, with the two sources
    // apart, so that a filter has to skip the node between them.
    const std::string s1 = add_node(wf, "test_source", {{"name", "s1"}});
    const std::string p = add_node(wf, "test_pass", {{"name", "p"}});
    const std::string s2 = add_node(wf, "test_source", {{"name", "s2"}});
    const std::string e = add_node(wf, "test_ephemeral", {{"name", "e"}});
    // Without its type in the registry the node has no known type.
    on_loop([]() -> asio::awaitable<void> {
        // Takes away the type only; the node made from it stays in the workflow. The change holds
        // for the whole process, which is why the types are registered again at the end.
        nodes::get_node_registry().unregister_node("test_ephemeral");
        co_return;
    });

    auto listed_ids = [&](const std::string& query) {
        HttpResult r = client_.get("/workflows/" + wf + "/nodes" + query);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> ids;
        // Held in a named value so that the array being looped over outlives the loop.
        const bj::value listed = r.json();
        for (const auto& n : listed.as_array()) ids.push_back(text(n.at("node_id")));
        return ids;
    };
    EXPECT_EQ(listed_ids(""), (std::vector<std::string>{s1, p, s2, e}));
    EXPECT_EQ(listed_ids("?node_type=test_source"), (std::vector<std::string>{s1, s2}));
    // The filter respects case, so Test_Source finds neither source.
    EXPECT_EQ(listed_ids("?node_type=Test_Source"), std::vector<std::string>{});
    // An empty filter is still a filter: it matches no type and must not act like a missing one,
    // which lists all four nodes.
    EXPECT_EQ(listed_ids("?node_type="), std::vector<std::string>{});
    // "unknown" is what a node without a registered type is reported as, and the filter accepts it
    // like a type's name.
    EXPECT_EQ(listed_ids("?node_type=unknown"), std::vector<std::string>{e});
    EXPECT_EQ(client_.get(node_path(wf, e)).json().at("node_type"), "unknown");

    // A patch needs the type to know which configuration to build, so even a value that would fit
    // is refused.
    HttpResult patched = patch(node_path(wf, e), bj::object{{"config", {{"value", 2.0}}}});
    EXPECT_EQ(patched.status, 400);
    EXPECT_EQ(patched.json(),
              detail("Failed to update node config: Unable to determine node type"));

    on_loop([]() -> asio::awaitable<void> {
        // Types still present are skipped, so this puts back test_ephemeral alone. The checks
        // since its removal are EXPECTs, which let the test run on to this point when they fail;
        // an ASSERT would leave the type missing for later tests.
        register_workflow_test_types();
        co_return;
    });
}

TEST_F(NodesApi, AbsentWorkflowsAndNodesAnswer404OnEveryNodeRoute) {
    const std::string wf = create_workflow();
    struct Route {
        const char* method;
        const char* suffix;
        const char* body;
    };
    // PATCH gets a well-formed body, so that a 422 for the body cannot take the place of the 404
    // expected for the node.
    const Route routes[] = {
        {"PATCH", "", R"({"config": {}})"},
        {"GET", "", ""},
        {"DELETE", "", ""},
        {"POST", "/execute", ""},
        {"GET", "/outputs", ""},
        {"GET", "/cache", ""},
        {"DELETE", "/cache", ""},
        {"GET", "/compatible-connections", ""},
    };
    // A plain id, one with a space and one with multi-byte UTF-8 characters. The last two cannot
    // stand in a URL as they are, and the message must give each back in its readable form.
    const std::string node_ids[] = {"node_1", "my node", "n\xc5\x93ud \xf0\x9f\x8c\xb3"};
    for (const Route& route : routes) {
        for (const std::string& node_id : node_ids) {
            SCOPED_TRACE(std::string(route.method) + " " + route.suffix + " " + node_id);
            HttpResult r =
                client_.send_text(route.method, node_path(wf, node_id, route.suffix), route.body);
            EXPECT_EQ(r.status, 404);
            EXPECT_EQ(r.json(), detail("Node '" + node_id + "' not found in workflow"));
        }
        // Neither the workflow nor the node exists here, and the answer must name the workflow: it
        // is looked up first.
        HttpResult r = client_.send_text(
            route.method, node_path("no such flow", "node_1", route.suffix), route.body);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.json(), detail("Workflow 'no such flow' not found"));
    }
    // The listing has no node in its path, so it does not fit the table above and is checked by
    // itself.
    HttpResult list = client_.get("/workflows/" + encode("no such flow") + "/nodes");
    EXPECT_EQ(list.status, 404);
}

TEST_F(NodesApi, RemovingANodeDropsItsEdgesAndTheInputsItFed) {
    const std::string wf = create_workflow();
    const auto ids = chain(wf);
    // Removes the middle node of the chain, the one with a neighbour on both sides; two nodes are
    // left below.
    EXPECT_EQ(client_.del(node_path(wf, ids[1])).status, 204);

    EXPECT_EQ(client_.get("/workflows/" + wf + "/connections").json(), bj::array{});
    HttpResult flow = client_.get("/workflows/" + wf + "/data-flow");
    // The last node stays but no longer has an input, as the node that fed it is gone.
    EXPECT_EQ(flow.json().at("nodes").at(ids[2]).at("inputs"), bj::object{});
    EXPECT_EQ(client_.get("/workflows/" + wf).json().at("node_count"), 2);

    // Removing the same node twice is an error, not a silent success.
    HttpResult again = client_.del(node_path(wf, ids[1]));
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.json(), detail("Node '" + ids[1] + "' not found in workflow"));
}

TEST_F(NodesApi, CompatibleConnectionsProposeTheEdgesThatFit) {
    const std::string wf = create_workflow();
    // The source gives a float, the pass node takes one under "dataset" and the collector takes a
    // list of floats under "items". The pass node is added before the collector, and the first
    // proposal is expected to lead to it.
    const std::string s = add_node(wf, "test_source", {{"name", "s"}});
    const std::string p = add_node(wf, "test_pass", {{"name", "p"}});
    const std::string c = add_node(wf, "test_collect", {{"name", "c"}});

    HttpResult r = client_.get(node_path(wf, s, "/compatible-connections"));
    ASSERT_EQ(r.status, 200) << r.body;
    const bj::array proposals = r.json().as_array();
    ASSERT_FALSE(proposals.empty());
    std::vector<std::string> fields;
    for (const auto& f : compatible_connection_response_record()->fields())
        fields.push_back(f.name);
    // Compares names and order with the declared record, as for the node answer.
    EXPECT_EQ(member_names(proposals[0].as_object()), fields);
    EXPECT_EQ(proposals[0].at("source_node_id"), bj::value(s));
    EXPECT_EQ(proposals[0].at("target_node_id"), bj::value(p));
    EXPECT_EQ(proposals[0].at("source_output_key"), "output");
    EXPECT_EQ(proposals[0].at("target_input_key"), "dataset");
    EXPECT_EQ(proposals[0].at("source_type"), "float");
    EXPECT_EQ(proposals[0].at("target_type"), "float");
    // A node must not be proposed as its own target.
    for (const auto& proposal : proposals) EXPECT_NE(proposal.at("target_node_id"), bj::value(s));

    // Nothing takes what a collector gives but a pass node; a source takes nothing at all.
    HttpResult none = client_.get(node_path(wf, p, "/compatible-connections"));
    ASSERT_EQ(none.status, 200);
    const bj::value none_json = none.json();
    // The source has no inputs, so no edge can end there. An empty list would pass as well; only a
    // wrong target fails.
    for (const auto& proposal : none_json.as_array())
        EXPECT_NE(proposal.at("target_node_id"), bj::value(s));
}

// A body as the documentation pages fill one in from the document: each member's default, else
// the first enumeration value, else a placeholder of its type; the first alternative of a choice.
bj::value sample_of(const bj::value& schema, const bj::value& doc) {
    const bj::object& s = schema.as_object();
    // A reference is followed before anything else is looked at. The recursion ends only because
    // the chain of references does: a schema that refers back to itself would never finish.
    if (const bj::value* ref = s.if_contains("$ref")) {
        // sizeof counts the closing zero of the literal, hence the - 1: the 21 characters of the
        // prefix are cut, and "#/components/schemas/Foo" leaves "Foo".
        const std::string name =
            std::string(ref->as_string()).substr(sizeof("#/components/schemas/") - 1);
        return sample_of(doc.at("components").at("schemas").at(name), doc);
    }
    // Tests for presence, not content, so a default of null is used as it stands, as for an
    // optional member.
    if (const bj::value* d = s.if_contains("default")) return *d;
    if (const bj::value* e = s.if_contains("enum")) return e->as_array().front();
    // oneOf is tried before anyOf. The first alternative is taken without a look at the others, so
    // the list must not be empty.
    for (const char* choice : {"oneOf", "anyOf"})
        if (const bj::value* alternatives = s.if_contains(choice))
            return sample_of(alternatives->as_array().front(), doc);
    const bj::value* type = s.if_contains("type");
    // A schema without a type counts as an object. All of its properties are filled in, required
    // or not; one that declares none gives {}.
    if (!type || *type == "object") {
        bj::object out;
        if (const bj::value* properties = s.if_contains("properties"))
            for (const auto& [name, property] : properties->as_object())
                out[name] = sample_of(property, doc);
        return out;
    }
    if (*type == "array") return bj::array{};
    if (*type == "string") return "string";
    if (*type == "boolean") return true;
    // What is left, integer and number among them, gets 0, which is valid JSON for both.
    return 0;
}

// The add body is documented per registered node type, and what the document offers is
// accepted: a client that fills in the documented form gets its node.
TEST_F(NodesApi, EveryDocumentedNodeBodyIsAccepted) {
    const bj::value doc = client_.get("/openapi.json").json();
    const bj::value& body = doc.at("paths")
                                .at("/workflows/{workflow_id}/nodes")
                                .at("post")
                                .at("requestBody")
                                .at("content")
                                .at("application/json")
                                .at("schema");
    // The keys of the mapping are the node types; what each refers to is not needed here.
    const auto& mapping = body.at("discriminator").at("mapping").as_object();
    // The types registered when the routes were made (a test may register one again since).
    std::set<std::string> documented;
    for (const auto& [node_type, ref] : mapping) documented.emplace(node_type);
    const auto listed = nodes::get_node_registry().list_nodes();
    // Compared as sets, so the order of registration does not matter, but a type missing on either
    // side fails.
    EXPECT_EQ(documented, std::set<std::string>(listed.begin(), listed.end()));
    const std::string wf = create_workflow();
    for (const bj::value& variant : body.at("oneOf").as_array()) {
        const bj::value sample = sample_of(variant, doc);
        SCOPED_TRACE(bj::serialize(sample));
        HttpResult r = client_.post_json("/workflows/" + wf + "/nodes", sample);
        EXPECT_EQ(r.status, 201) << r.body;
        // The name may be left out, as the document says.
        bj::object unnamed = sample.as_object();
        // Works on a copy, so the sample itself keeps its name. at() throws if the sample has no
        // config, that is, if the document did not declare one.
        unnamed.at("config").as_object().erase("name");
        EXPECT_EQ(client_.post_json("/workflows/" + wf + "/nodes", unnamed).status, 201);
    }
}

}  // namespace
}  // namespace ombrel::api::testing
