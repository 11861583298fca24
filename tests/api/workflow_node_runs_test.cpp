/*
 * Drives node execution, output reading and cache handling over HTTP, with workflows and nodes
 * that are themselves created through the fixture's helpers. A run leaves status, outputs and a
 * cache entry on the node, and later requests in the same test read that state back, so the order
 * of requests within a test matters. Small test nodes with configurable values, failures and
 * output kinds provoke the different answers.
 */
#include "tulmex_ombrel/api/workflow_node_runs.hpp"

#include <gtest/gtest.h>

#include "platform/json/text.hpp"
#include "workflow_api_fixture.hpp"

namespace ombrel::api::testing {
namespace {

using NodeRunsApi = WorkflowApi;

// Only the last node of the chain is executed by request; its sources have to run first to supply
// its input.
TEST_F(NodeRunsApi, ExecuteReportsTheRunAndRunsSourcesFirst) {
    const std::string wf = create_workflow();
    const auto ids = chain(wf);
    HttpResult r = client_.post_json(node_path(wf, ids[2], "/execute"), nullptr);
    ASSERT_EQ(r.status, 200) << r.body;
    // Copied out of the parsed answer so that the references taken from it below stay valid.
    const bj::object report = r.json().as_object();
    EXPECT_EQ(text(report.at("node_id")), ids[2]);
    EXPECT_EQ(report.at("status"), "completed");
    // Only the type is checked, as the duration differs from run to run.
    EXPECT_TRUE(report.at("execution_time").is_double());
    EXPECT_EQ(report.at("message"), "Node executed successfully");
    const bj::object& outputs = report.at("outputs").as_object();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs.at("output").at("has_data"), true);
    EXPECT_TRUE(parse_iso_text(outputs.at("output").at("created_at").as_string()));
    // Boost.JSON compares objects without regard to member order, so the names are collected into
    // a vector to pin the order as well.
    std::vector<std::string> members;
    for (const auto& m : report) members.emplace_back(m.key());
    EXPECT_EQ(members, (std::vector<std::string>{"node_id", "status", "execution_time", "outputs",
                                                 "message"}));

    // Both sources ran on the way; 1 + 1 + 1.
    for (const auto& id : ids)
        EXPECT_EQ(client_.get(node_path(wf, id)).json().at("status"), "completed") << id;
    HttpResult out = client_.get(node_path(wf, ids[2], "/outputs?output_key=output"));
    EXPECT_EQ(out.json().at("data"), 3.0);

    // Nothing has changed since the first run, so the repeated request is answered from the cache
    // and reports "cached" instead of "completed".
    HttpResult again = client_.post_json(node_path(wf, ids[2], "/execute"), nullptr);
    EXPECT_EQ(again.json().at("status"), "cached");
}

// The three nodes fail at different points: in the node's own work, in its source, and before
// running because nothing is connected.
TEST_F(NodeRunsApi, ExecuteFailuresAre500AndLeaveTheNodeAsItWas) {
    const std::string wf = create_workflow();
    const std::string bad =
        add_node(wf, "test_source", {{"name", "bad"}, {"fail_message", "boom"}});
    const std::string after = add_node(wf, "test_pass", {{"name", "after"}});
    const std::string alone = add_node(wf, "test_pass", {{"name", "alone"}});
    // Connects bad to after, so after depends on a source that fails; alone stays without any
    // input.
    ASSERT_EQ(connect(wf, bad, after).status, 201);

    struct Case {
        std::string node;
        std::string detail;
        // Read with a separate request after the failure. Only the node whose own run failed
        // becomes "failed"; the other two remain "pending".
        const char* status_after;
    };
    const Case cases[] = {
        {bad, "Node execution failed: boom", "failed"},
        // The source's error reaches the caller; the node itself never ran.
        {after, "Node execution failed: boom", "pending"},
        {alone, "Node execution failed: Missing required input: dataset", "pending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        HttpResult r = client_.post_json(node_path(wf, c.node, "/execute"), nullptr);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.json(), detail(c.detail));
        EXPECT_EQ(client_.get(node_path(wf, c.node)).json().at("status"), c.status_after);
    }
    // The failing node keeps the bare message, without the "Node execution failed: " that the
    // execute answer puts in front.
    HttpResult failed = client_.get(node_path(wf, bad));
    EXPECT_EQ(failed.json().at("error_message"), "boom");
}

// Covers three nodes: one that must not run by itself, one that runs when its outputs are read,
// and one whose automatic run fails.
TEST_F(NodeRunsApi, OutputsNeedARunOrAutoExecute) {
    const std::string wf = create_workflow();
    const std::string idle = add_node(wf, "test_source", {{"name", "idle"}});
    HttpResult none = client_.get(node_path(wf, idle, "/outputs"));
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.json(), detail("Node '" + idle +
                                  "' has no outputs. Execute the node first or enable "
                                  "auto_execute."));
    // Reading the outputs must not start a node without auto_execute, so it is still pending after
    // the 404.
    EXPECT_EQ(client_.get(node_path(wf, idle)).json().at("status"), "pending");

    // No execute request is sent for this node. The GET for its outputs runs it, which yields the
    // configured 4.0 and leaves it completed.
    const std::string eager =
        add_node(wf, "test_source", {{"name", "eager"}, {"auto_execute", true}, {"value", 4.0}});
    HttpResult ran = client_.get(node_path(wf, eager, "/outputs"));
    ASSERT_EQ(ran.status, 200) << ran.body;
    EXPECT_EQ(ran.json().at("outputs").at("output").at("data"), 4.0);
    EXPECT_EQ(client_.get(node_path(wf, eager)).json().at("status"), "completed");

    // A failing automatic run is tried again by every request while it has no outputs.
    const std::string broken = add_node(
        wf, "test_source", {{"name", "broken"}, {"auto_execute", true}, {"fail_message", "no"}});
    // Two passes show that the first failure is not remembered as a final answer: the second
    // request gets the same 500, not the 404 of a node without outputs.
    for (int i = 0; i < 2; ++i) {
        HttpResult r = client_.get(node_path(wf, broken, "/outputs"));
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.json(), detail("Auto-execution failed: no"));
    }
}

// Without a key the answer nests each output under "outputs"; with a key it is one flat object
// that also names the key.
TEST_F(NodeRunsApi, OutputsAnswerHasTwoFormsSelectedByOutputKey) {
    const std::string wf = create_workflow();
    const std::string id = add_node(wf, "test_emitter", {{"name", "e"}, {"kind", "text"}});
    ASSERT_EQ(client_.post_json(node_path(wf, id, "/execute"), nullptr).status, 200);

    HttpResult all = client_.get(node_path(wf, id, "/outputs"));
    ASSERT_EQ(all.status, 200) << all.body;
    EXPECT_EQ(all.header("Content-Type"), "application/json");
    // A copy, since the loop below walks through its members by reference.
    const bj::object outputs = all.json().as_object();
    EXPECT_EQ(text(outputs.at("node_id")), id);
    std::vector<std::string> keys;
    for (const auto& m : outputs.at("outputs").as_object()) {
        keys.emplace_back(m.key());
        std::vector<std::string> members;
        for (const auto& n : m.value().as_object()) members.emplace_back(n.key());
        EXPECT_EQ(members, (std::vector<std::string>{"created_at", "has_data", "data"}));
    }
    // The order is part of the check: "output" comes before "extra".
    EXPECT_EQ(keys, (std::vector<std::string>{"output", "extra"}));
    EXPECT_EQ(outputs.at("outputs").at("extra").at("data"), 7);
    // UTF-8 as is, quotes escaped.
    EXPECT_NE(all.body.find(R"("data":"h)"
                            "\xc3\xa9"
                            R"(llo \"q\"")"),
              std::string::npos)
        << all.body;

    // An empty key is the same as none.
    EXPECT_EQ(client_.get(node_path(wf, id, "/outputs?output_key=")).json(), all.json());

    HttpResult one = client_.get(node_path(wf, id, "/outputs?output_key=extra"));
    ASSERT_EQ(one.status, 200);
    std::vector<std::string> members;
    // The copy makes the object itself the temporary that the loop keeps alive. Before C++23, a
    // temporary deeper inside the range expression is destroyed before the first pass.
    for (const auto& m : bj::object(one.json().as_object())) members.emplace_back(m.key());
    EXPECT_EQ(members, (std::vector<std::string>{"node_id", "output_key", "created_at", "has_data",
                                                 "data"}));
    EXPECT_EQ(one.json().at("data"), 7);

    // The key is sent percent-encoded and must come back decoded, as the two UTF-8 bytes of the
    // accented letter in the message.
    HttpResult missing = client_.get(node_path(wf, id, "/outputs?output_key=" + encode("zé")));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json(), detail("Output key 'z\xc3\xa9' not found in node outputs"));
}

// How each kind of output data is written, or that it cannot be (the generic 500 answer).
// NaN, a missing value, and the infinities are written as null wherever they stand.
TEST_F(NodeRunsApi, OutputDataIsConvertedByKind) {
    // The two flags default to true, so a row names them only when the output has no data or
    // cannot be written.
    struct Case {
        const char* kind;
        const char* data;  // the expected "data" text; nullptr: the last emitted data set's form
        bool has_data = true;
        bool writable = true;
    };
    // A null output and a NaN both read as null, but only the first has has_data false. An array
    // without dimensions is written as a bare number, and one with two empty rows keeps both of
    // them.
    const Case cases[] = {
        {"null", "null", false},
        {"number", "2.5"},
        {"map", R"({"a":1,"b":[true,"x"]})"},
        {"array", "[[1.0,2.0,3.0],[4.0,5.0,6.5]]"},
        {"scalar_array", "4.5"},
        {"empty_array", "[[],[]]"},
        {"gadget_record", R"({"gadget":true})"},
        {"dataset", nullptr},
        {"nan", "null"},
        {"infinity", "null"},
        {"array_nan", "[1.0,null]"},
        {"dataset_non_finite", nullptr},
        {"nested_dataset", "", true, false},
        {"gadget", "", true, false},
    };
    const std::string wf = create_workflow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string id = add_node(wf, "test_emitter", {{"name", c.kind}, {"kind", c.kind}});
        // Execution succeeds even for the kinds that cannot be written; the failure appears only
        // when the output is read.
        ASSERT_EQ(client_.post_json(node_path(wf, id, "/execute"), nullptr).status, 200);
        HttpResult r = client_.get(node_path(wf, id, "/outputs?output_key=output"));
        // The body is compared with the generic text, so the conversion error itself does not
        // reach the client.
        if (!c.writable) {
            EXPECT_EQ(r.status, 500);
            EXPECT_EQ(r.body, "Internal Server Error");
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.body;
        std::string expected = c.data ? std::string(c.data) : std::string();
        // The emitter keeps its last value in static state, so this must be read after the current
        // case has run and before another emitter does. The expected text then comes from the data
        // set's own JSON form.
        if (!c.data) expected = json::write(EmitterNode::last_emitted().as_dataset()->to_json());
        // Only the end is compared, because the node id and creation time before it vary. For
        // "number" the answer must end with ,"has_data":true,"data":2.5} including the closing
        // brace.
        EXPECT_TRUE(r.body.ends_with(std::string(R"(,"has_data":)") +
                                     (c.has_data ? "true" : "false") + R"(,"data":)" + expected +
                                     "}"))
            << r.body;
    }
}

// A data set with a missing value and infinities reads in both forms of the outputs answer,
// those values as null and every other value as it is.
TEST_F(NodeRunsApi, MissingValuesAndInfinitiesInADataSetReadAsNull) {
    const std::string wf = create_workflow();
    const std::string id =
        add_node(wf, "test_emitter", {{"name", "gaps"}, {"kind", "dataset_non_finite"}});
    ASSERT_EQ(client_.post_json(node_path(wf, id, "/execute"), nullptr).status, 200);
    // Three rows of three values, with the three gaps in place, so a null must not shift or drop
    // its neighbours.
    const bj::value rows = bj::parse("[[1.0,null,null],[2.0,0.5,0.75],[3.0,null,1.0]]");
    HttpResult one = client_.get(node_path(wf, id, "/outputs?output_key=output"));
    ASSERT_EQ(one.status, 200) << one.body;
    // The first "data" is the member of the answer, the second the member of the data set holding
    // its rows.
    EXPECT_EQ(one.json().at("data").at("data"), rows);
    HttpResult all = client_.get(node_path(wf, id, "/outputs"));
    ASSERT_EQ(all.status, 200) << all.body;
    EXPECT_EQ(all.json().at("outputs").at("output").at("data").at("data"), rows);
}

// Both nodes go through the same runs, so the different cache sizes after clearing come from their
// node types alone.
TEST_F(NodeRunsApi, CacheReportAndClearing) {
    const std::string wf = create_workflow();
    const std::string id = add_node(wf, "test_source", {{"name", "s"}});
    const std::string keeper = add_node(wf, "test_cache_keeper", {{"name", "k"}});
    for (const std::string& node : {id, keeper}) {
        // Each value changes the configuration and so gets a cache entry of its own: 1.0 and 2.0
        // leave two entries. Repeating 2.0 afterwards adds none.
        for (double value : {1.0, 2.0}) {
            ASSERT_EQ(patch(node_path(wf, node), bj::object{{"config", {{"value", value}}}}).status,
                      200);
            ASSERT_EQ(client_.post_json(node_path(wf, node, "/execute"), nullptr).status, 200);
        }
        // The second value again: answered from the cache.
        ASSERT_EQ(client_.post_json(node_path(wf, node, "/execute"), nullptr).json().at("status"),
                  "cached");
    }

    HttpResult report = client_.get(node_path(wf, id, "/cache"));
    ASSERT_EQ(report.status, 200);
    std::vector<std::string> members;
    for (const auto& m : bj::object(report.json().as_object())) members.emplace_back(m.key());
    EXPECT_EQ(members, (std::vector<std::string>{"node_id", "cache_enabled", "cache_size",
                                                 "cache_keys", "last_execution_cached"}));
    EXPECT_EQ(report.json().at("cache_size"), 2);
    // Held in a named variable because keys refers into it.
    const bj::value report_json = report.json();
    const bj::array& keys = report_json.at("cache_keys").as_array();
    ASSERT_EQ(keys.size(), 2u);
    // Only the length of the keys is fixed here, not their text.
    for (const auto& key : keys) EXPECT_EQ(key.as_string().size(), 64u);
    EXPECT_EQ(report.json().at("last_execution_cached"), true);

    // The base clearing empties the cache; status and outputs stay.
    EXPECT_EQ(client_.del(node_path(wf, id, "/cache")).status, 204);
    HttpResult cleared = client_.get(node_path(wf, id, "/cache"));
    EXPECT_EQ(cleared.json().at("cache_size"), 0);
    // The flag describes the last run, which was answered from the cache, so emptying the cache
    // does not reset it.
    EXPECT_EQ(cleared.json().at("last_execution_cached"), true);
    EXPECT_EQ(client_.get(node_path(wf, id)).json().at("status"), "cached");
    EXPECT_EQ(client_.get(node_path(wf, id, "/outputs")).status, 200);

    // A node type's own clearing is used instead: this one keeps its newest entry.
    EXPECT_EQ(client_.del(node_path(wf, keeper, "/cache")).status, 204);
    HttpResult kept = client_.get(node_path(wf, keeper, "/cache"));
    // One of the two entries made in the loop remains, where the base clearing left none.
    EXPECT_EQ(kept.json().at("cache_size"), 1);
}

}  // namespace
}  // namespace ombrel::api::testing
