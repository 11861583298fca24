/*
 * Runs workflows through the HTTP API of a live test server and checks the answers to execute,
 * status, execution order, data flow, outputs and surrogate listing requests. A typical test
 * builds a small graph with the fixture's helpers, posts to its execute route, then reads the
 * result back through a second route to see that both agree. The two deletion tests start the slow
 * request on another thread and poll until it is seen running before they delete. The last test
 * changes the node registry and the storage directly on the server's loop, and registers the types
 * again at its end.
 */
#include "tulmex_ombrel/api/workflow_execution.hpp"

#include <gtest/gtest.h>

#include <future>

#include "eventually.hpp"
#include "tulmex_ombrel/api/workflow_surrogates.hpp"
#include "workflow_api_fixture.hpp"

namespace ombrel::api::testing {
namespace {

using ExecutionApi = WorkflowApi;
using ombrel::testing::eventually;

// Keys come out in the order they stand in the object. Comparing two JSON objects with == ignores
// that order, so tests that care about it compare these vectors instead. as_object() throws if the
// value is not an object.
std::vector<std::string> member_names(const bj::value& o) {
    std::vector<std::string> out;
    for (const auto& m : o.as_object()) out.emplace_back(m.key());
    return out;
}

TEST_F(ExecutionApi, AnEmptyWorkflowRunsAtOnce) {
    const std::string wf = create_workflow();
    HttpResult before = client_.get("/workflows/" + wf + "/status");
    ASSERT_EQ(before.status, 200);
    EXPECT_EQ(before.json().at("status"), "pending");
    // These members must be present even before a first run: at() throws on a missing key, so null
    // and absent are told apart.
    for (const char* member : {"error_message", "total_execution_time", "start_time", "end_time"})
        EXPECT_TRUE(before.json().at(member).is_null()) << member;

    HttpResult r = client_.post_json("/workflows/" + wf + "/execute", nullptr);
    ASSERT_EQ(r.status, 200) << r.body;
    // The expected names are taken from the record that describes the response, so a field added
    // there is expected here too, and the answer must list the fields in the record's order.
    std::vector<std::string> fields;
    for (const auto& f : execution_response_record()->fields()) fields.push_back(f.name);
    EXPECT_EQ(member_names(r.json()), fields);
    EXPECT_EQ(r.json().at("status"), "completed");
    EXPECT_EQ(r.json().at("nodes"), bj::object{});
    EXPECT_EQ(r.json().at("node_count"), 0);
    EXPECT_TRUE(r.json().at("total_execution_time").is_double());
    // The status route must repeat the finished run's answer exactly, times included, so it has to
    // report stored values and not measure anew.
    EXPECT_EQ(client_.get("/workflows/" + wf + "/status").json(), r.json());
}

TEST_F(ExecutionApi, BothModesGiveTheSameResults) {
    const std::string wf = create_workflow();
    const auto ids = chain(wf);
    // The values alternate between off and on, and the upper-case ON must be accepted as well. All
    // eight runs use the same workflow, so later ones start from nodes that already hold results.
    for (const char* parallel : {"false", "true", "0", "1", "no", "yes", "off", "ON"}) {
        SCOPED_TRACE(parallel);
        HttpResult r =
            client_.post_json("/workflows/" + wf + "/execute?parallel=" + parallel, nullptr);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json().at("status"), "completed");
        // The nodes must be listed in chain order in both modes, which a plain object comparison
        // would not notice.
        EXPECT_EQ(member_names(r.json().at("nodes")), ids);
        for (const auto& id : ids) {
            const std::string status = text(r.json().at("nodes").at(id).at("status"));
            // A node that ran in an earlier pass may answer from its cache, so both statuses count
            // as success.
            EXPECT_TRUE(status == "completed" || status == "cached") << status;
        }
        // Reading the last node's output after each pass checks the value itself, so a cached
        // result has to be as right as a computed one.
        HttpResult out = client_.get(node_path(wf, ids[2], "/outputs?output_key=output"));
        EXPECT_EQ(out.json().at("data"), 3.0);
    }
    // An empty value is refused like an unknown word; it does not count as leaving the parameter
    // out. The error's loc names the query parameter.
    for (const char* parallel : {"maybe", "", "2"}) {
        SCOPED_TRACE(parallel);
        HttpResult r =
            client_.post_json("/workflows/" + wf + "/execute?parallel=" + parallel, nullptr);
        EXPECT_EQ(r.status, 422);
        EXPECT_EQ(r.json().at("detail").at(0).at("loc"), (bj::array{"query", "parallel"}));
    }
}

TEST_F(ExecutionApi, AFailedRunIsReportedAndTheNextRunStartsClean) {
    const std::string wf = create_workflow();
    const std::string a = add_node(wf, "test_source", {{"name", "A"}});
    const std::string b = add_node(wf, "test_pass", {{"name", "B"}, {"fail_message", "B broke"}});
    ASSERT_EQ(connect(wf, a, b).status, 201);

    HttpResult r = client_.post_json("/workflows/" + wf + "/execute", nullptr);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json(), detail("Workflow execution failed: B broke"));
    HttpResult status = client_.get("/workflows/" + wf + "/status");
    EXPECT_EQ(status.json().at("status"), "failed");
    EXPECT_EQ(status.json().at("error_message"), "B broke");
    EXPECT_EQ(status.json().at("nodes").at(b).at("status"), "failed");
    // A ran before B failed and keeps its own status; the failure marks B and the workflow, not
    // the nodes that had finished.
    EXPECT_EQ(status.json().at("nodes").at(a).at("status"), "completed");

    // With fail_message set to null B no longer fails, so the same workflow can complete. The
    // first run used the default mode and this one is sequential; the old "B broke" must be gone
    // from its answer.
    ASSERT_EQ(patch(node_path(wf, b), bj::object{{"config", {{"fail_message", nullptr}}}}).status,
              200);
    HttpResult again = client_.post_json("/workflows/" + wf + "/execute?parallel=false", nullptr);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json().at("status"), "completed");
    EXPECT_TRUE(again.json().at("error_message").is_null());
}

TEST_F(ExecutionApi, ACycleFailsTheRunAndTheOrder) {
    const std::string wf = create_workflow();
    const std::string p = add_node(wf, "test_pass", {{"name", "p"}});
    const std::string q = add_node(wf, "test_pass", {{"name", "q"}});
    ASSERT_EQ(connect(wf, p, q).status, 201);
    // The edge that closes the cycle is accepted with 201. The cycle is reported later, when an
    // order is needed.
    ASSERT_EQ(connect(wf, q, p).status, 201);
    const std::string cycle = "Workflow contains cycles and cannot be executed";

    HttpResult run = client_.post_json("/workflows/" + wf + "/execute", nullptr);
    EXPECT_EQ(run.status, 500);
    EXPECT_EQ(run.json(), detail("Workflow execution failed: " + cycle));
    // The same cycle text comes with a different status and prefix here: 400 from the order route,
    // 500 from a run.
    HttpResult order = client_.get("/workflows/" + wf + "/execution-order");
    EXPECT_EQ(order.status, 400);
    EXPECT_EQ(order.json(), detail("Failed to determine execution order: " + cycle));
    // Data flow still answers for a cyclic graph and reports the cycle as a flag, so a client can
    // display it.
    EXPECT_EQ(client_.get("/workflows/" + wf + "/data-flow").json().at("is_valid_dag"), false);

    // Removing either edge makes the order computable again.
    ASSERT_EQ(
        client_
            .del("/workflows/" + wf + "/connections?source_node_id=" + q + "&target_node_id=" + p)
            .status,
        204);
    // With q -> p gone, p -> q is the one edge left, so p must come first and the connection count
    // is 1.
    HttpResult fixed = client_.get("/workflows/" + wf + "/execution-order");
    ASSERT_EQ(fixed.status, 200);
    EXPECT_EQ(fixed.json(), (bj::object{{"workflow_id", wf},
                                        {"execution_order", bj::array{p, q}},
                                        {"is_valid_dag", true},
                                        {"node_count", 2},
                                        {"connection_count", 1}}));
}

TEST_F(ExecutionApi, DataFlowShowsTheOrderOnlyOnceComputed) {
    const std::string wf = create_workflow();
    const std::string s1 = add_node(wf, "test_source", {{"name", "s1"}});
    const std::string s2 = add_node(wf, "test_source", {{"name", "s2"}});
    const std::string c = add_node(wf, "test_collect", {{"name", "c"}});
    // Both sources feed the same input, "items", so that input has to hold a list of connections.
    ASSERT_EQ(connect(wf, s1, c, "output", "items").status, 201);
    ASSERT_EQ(connect(wf, s2, c, "output", "items").status, 201);
    const std::string path = "/workflows/" + wf + "/data-flow";

    HttpResult flow = client_.get(path);
    ASSERT_EQ(flow.status, 200) << flow.body;
    EXPECT_EQ(member_names(flow.json()),
              (std::vector<std::string>{"workflow_id", "nodes", "connections", "execution_order",
                                        "is_valid_dag"}));
    // The graph is known to be valid although no order has been stored yet: the flag does not
    // depend on the order.
    EXPECT_TRUE(flow.json().at("execution_order").is_null());
    EXPECT_EQ(flow.json().at("is_valid_dag"), true);
    EXPECT_EQ(flow.json().at("nodes").at(s1), (bj::object{{"name", "s1"},
                                                          {"type", "test_source"},
                                                          {"status", "pending"},
                                                          {"has_outputs", false},
                                                          {"inputs", bj::object{}},
                                                          {"output_keys", bj::array{}}}));
    EXPECT_EQ(
        flow.json().at("nodes").at(c).at("inputs"),
        (bj::object{
            {"items", bj::array{bj::object{{"source_node_id", s1}, {"output_key", "output"}},
                                bj::object{{"source_node_id", s2}, {"output_key", "output"}}}}}));
    // Connections are listed as they were made, so index 1 is the one from s2.
    EXPECT_EQ(flow.json().at("connections").at(1), (bj::object{{"source", s2},
                                                               {"target", c},
                                                               {"source_output", "output"},
                                                               {"target_input", "items"}}));

    ASSERT_EQ(client_.post_json("/workflows/" + wf + "/execute", nullptr).status, 200);
    // c depends on both sources and comes last; s1 and s2 are independent and keep the order in
    // which they were added.
    const bj::array order{s1, s2, c};
    EXPECT_EQ(client_.get(path).json().at("execution_order"), order);
    EXPECT_EQ(client_.get(path).json().at("nodes").at(c).at("output_keys"), bj::array{"output"});
    // A configuration change keeps the order; a new node drops it.
    ASSERT_EQ(patch(node_path(wf, s1), bj::object{{"config", {{"value", 5.0}}}}).status, 200);
    EXPECT_EQ(client_.get(path).json().at("execution_order"), order);
    add_node(wf, "test_source", {{"name", "late"}});
    EXPECT_TRUE(client_.get(path).json().at("execution_order").is_null());
}

TEST_F(ExecutionApi, EveryRouteAnswers404ForAnAbsentWorkflow) {
    // The space has to be encoded for the path, while the error message must show the decoded
    // name.
    const std::string base = "/workflows/" + encode("no flow");
    const HttpResult answers[] = {
        client_.post_json(base + "/execute", nullptr),
        client_.get(base + "/status"),
        client_.get(base + "/execution-order"),
        client_.get(base + "/data-flow"),
    };
    for (const HttpResult& r : answers) {
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.json(), detail("Workflow 'no flow' not found"));
    }
}

TEST_F(ExecutionApi, DeletingAWorkflowWhileItRunsLetsTheRunFinish) {
    const std::string wf = create_workflow();
    const std::string slow = add_node(wf, "test_source", {{"name", "slow"}, {"delay_ms", 300}});
    // The launch policy forces a real thread. A deferred task would not start until run.get(), and
    // the wait for "running" below would fail. The thread uses its own client, leaving client_
    // free to poll meanwhile.
    auto run = std::async(std::launch::async, [port = server_->port(), wf] {
        ombrel::testing::HttpTestClient other(port);
        return other.post_json("/workflows/" + wf + "/execute", nullptr);
    });
    // Deleting before the run has begun would test a missing workflow instead, so wait until it is
    // seen running. The node's 300 ms delay leaves time for the checks and the delete.
    ASSERT_TRUE(eventually([&] {
        HttpResult s = client_.get("/workflows/" + wf + "/status");
        return s.status == 200 && s.json().at("status") == "running";
    }));
    HttpResult during = client_.get("/workflows/" + wf + "/status");
    EXPECT_TRUE(during.json().at("end_time").is_null());
    EXPECT_TRUE(during.json().at("total_execution_time").is_null());

    EXPECT_EQ(client_.del("/workflows/" + wf).status, 204);
    // The run's answer is still complete after the delete, node results included, while the
    // workflow itself can no longer be fetched.
    HttpResult finished = run.get();
    ASSERT_EQ(finished.status, 200) << finished.body;
    EXPECT_EQ(finished.json().at("status"), "completed");
    EXPECT_EQ(finished.json().at("nodes").at(slow).at("status"), "completed");
    EXPECT_EQ(client_.get("/workflows/" + wf).status, 404);
}

// The automatic run of the outputs route stores the workflow afterwards; a workflow deleted
// meanwhile must stay deleted.
TEST_F(ExecutionApi, AnAutomaticRunDoesNotBringADeletedWorkflowBack) {
    const std::string wf = create_workflow();
    const std::string slow =
        add_node(wf, "test_source", {{"name", "slow"}, {"delay_ms", 300}, {"auto_execute", true}});
    // No execute request is sent: with auto_execute set, asking for the outputs starts the run.
    auto outputs = std::async(std::launch::async, [port = server_->port(), this, wf, slow] {
        ombrel::testing::HttpTestClient other(port);
        return other.get(node_path(wf, slow, "/outputs"));
    });
    ASSERT_TRUE(eventually([&] {
        HttpResult n = client_.get(node_path(wf, slow));
        return n.status == 200 && n.json().at("status") == "running";
    }));
    EXPECT_EQ(client_.del("/workflows/" + wf).status, 204);
    // Wait for the answer before looking for the workflow. Checked earlier, it would be absent
    // simply because the run had not finished.
    HttpResult answer = outputs.get();
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(client_.get("/workflows/" + wf).status, 404);
    // The listing is checked besides the single lookup, so a workflow stored again would show up
    // in either.
    EXPECT_EQ(client_.get("/workflows/").json(), bj::array{});
}

TEST_F(ExecutionApi, SurrogateListingCoversEveryWorkflow) {
    HttpResult empty = client_.get("/surrogates/list");
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json(), bj::array{});

    const std::string w1 = create_workflow();
    const std::string w2 = create_workflow();
    const std::string s1 = add_node(w1, "smt_surrogate", {{"name", "first"}});
    add_node(w1, "test_source", {{"name", "not one"}});
    const std::string v1 = add_node(w1, "test_surrogate_variant", {{"name", "variant"}});
    const std::string s2 = add_node(w2, "smt_surrogate", {{"name", "second"}});
    // Running this one node gives the listing a status other than "pending" to report.
    ASSERT_EQ(client_.post_json(node_path(w2, s2, "/execute"), nullptr).status, 200);

    HttpResult r = client_.get("/surrogates/list");
    ASSERT_EQ(r.status, 200) << r.body;
    // Array order counts: workflows as created, then nodes as added. The test_source node is left
    // out, and the variant type is listed beside smt_surrogate.
    EXPECT_EQ(r.json(), (bj::array{
                            bj::object{{"workflow_id", w1},
                                       {"node_id", s1},
                                       {"node_name", "first"},
                                       {"status", "pending"}},
                            bj::object{{"workflow_id", w1},
                                       {"node_id", v1},
                                       {"node_name", "variant"},
                                       {"status", "pending"}},
                            bj::object{{"workflow_id", w2},
                                       {"node_id", s2},
                                       {"node_name", "second"},
                                       {"status", "completed"}},
                        }));

    // Without the surrogate type the listing cannot be made while workflows exist.
    on_loop([]() -> asio::awaitable<void> {
        // The existing nodes stay in their workflows; only their types leave the registry. This
        // runs on the server's loop, where requests are handled too.
        nodes::get_node_registry().unregister_node("test_surrogate_variant");
        nodes::get_node_registry().unregister_node("smt_surrogate");
        co_return;
    });
    HttpResult broken = client_.get("/surrogates/list");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body, "Internal Server Error");
    on_loop(
        []() -> asio::awaitable<void> { co_await get_execution_engine().storage()->clear_all(); });
    // The types are still unregistered here, so the empty list shows that their absence matters
    // only when there are workflows to go through.
    EXPECT_EQ(client_.get("/surrogates/list").json(), bj::array{});
    // Put the types back, since get_node_registry() hands the same registry to other code as well.
    on_loop([]() -> asio::awaitable<void> {
        register_workflow_test_types();
        co_return;
    });
}

}  // namespace
}  // namespace ombrel::api::testing
