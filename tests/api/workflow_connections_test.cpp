/*
 * Posts, previews, lists and removes edges between nodes over HTTP, and checks each outcome from
 * more than one side. The main fixture creates a workflow with three unconnected nodes; the tests
 * add edges and read them back both from the connection list and from the inputs that the
 * data-flow route reports for the target node. Comparing the two shows whether a change reached
 * both records, and whether a refused request left both alone. The edge helper builds request
 * bodies and expected list entries alike, so both follow one shape.
 */
#include "tulmex_ombrel/api/workflow_connections.hpp"

#include <gtest/gtest.h>

#include "workflow_api_fixture.hpp"

namespace ombrel::api::testing {
namespace {

using ConnectionsApi = WorkflowApi;

// The defaults are the ones the server fills in when a request leaves the two keys out, so
// edge(source, pass) also describes the stored form of a shorter request.
bj::object edge(const std::string& source, const std::string& target,
                const std::string& output = "output", const std::string& input = "dataset") {
    return bj::object{{"source_node_id", source},
                      {"target_node_id", target},
                      {"source_output_key", output},
                      {"target_input_key", input}};
}

// Reduces findings to their codes in order, so that a test pins which findings appear and how many
// without depending on their wording.
std::vector<std::string> codes(const bj::value& issues) {
    std::vector<std::string> out;
    for (const auto& issue : issues.as_array()) out.push_back(text(issue.at("code")));
    return out;
}

// The nodes differ in what they accept: the pass node takes a single edge on "dataset", the
// collect node several on "items". Tests that need an occupied input make the first edge
// themselves.
class ConnectionsOfThree : public ConnectionsApi {
  protected:
    void SetUp() override {
        // Must come first: it empties the store and would otherwise wipe out the workflow created
        // on the next line.
        ConnectionsApi::SetUp();
        wf = create_workflow();
        source = add_node(wf, "test_source", {{"name", "s"}});
        pass = add_node(wf, "test_pass", {{"name", "p"}});
        collect = add_node(wf, "test_collect", {{"name", "c"}});
    }
    std::string path(const std::string& rest = "") {
        // The id goes in unencoded, which works because ids handed out by the create route are
        // "workflow_" and digits.
        return "/workflows/" + wf + "/connections" + rest;
    }
    bj::value edges() { return client_.get(path()).json(); }
    // Maps each connected input key to an array of its sources, and is an empty object while
    // nothing is connected. An unknown node id makes at() throw.
    bj::value inputs_of(const std::string& node) {
        return client_.get("/workflows/" + wf + "/data-flow")
            .json()
            .at("nodes")
            .at(node)
            .at("inputs");
    }

    std::string wf, source, pass, collect;
};

TEST_F(ConnectionsOfThree, AnAcceptedEdgeIsListedAndRecordedOnItsTarget) {
    HttpResult r =
        client_.post_json(path(), bj::object{{"source_node_id", source}, {"target_node_id", pass}});
    ASSERT_EQ(r.status, 201) << r.body;
    // The extra parentheses around the expected value keep the commas inside its braces from being
    // taken as separators of macro arguments.
    EXPECT_EQ(r.json(), (bj::object{{"is_valid", true},
                                    {"issues", bj::array{}},
                                    {"errors", bj::array{}},
                                    {"warnings", bj::array{}}}));
    // The two keys default to "output" and "dataset".
    EXPECT_EQ(edges(), (bj::array{edge(source, pass)}));
    // Equality of parsed objects ignores the order of members, so this comparison of the raw text
    // is what pins the order in which the keys are written.
    EXPECT_EQ(client_.get(path()).body,
              R"([{"source_node_id":")" + source + R"(","target_node_id":")" + pass +
                  R"(","source_output_key":"output","target_input_key":"dataset"}])");
    EXPECT_EQ(inputs_of(pass),
              (bj::object{{"dataset", bj::array{bj::object{{"source_node_id", source},
                                                           {"output_key", "output"}}}}}));
    EXPECT_EQ(client_.get("/workflows/" + wf).json().at("connection_count"), 1);
}

TEST_F(ConnectionsOfThree, RefusedEdgesChangeNothing) {
    // Occupies the pass node's only slot, which both the duplicate case and the case of the second
    // source depend on.
    ASSERT_EQ(client_.post_json(path(), edge(source, pass)).status, 201);
    // A different source makes the edge unequal to the stored one, so it gets past the duplicate
    // test and reaches validation.
    const std::string other = add_node(wf, "test_source", {{"name", "other"}});
    struct Case {
        bj::object body;
        int status;
        std::string detail;
    };
    // Missing nodes and duplicates answer 400, findings of the validation 422, with several
    // findings joined by a semicolon as in the last case. Connecting the pass node to itself also
    // aims at its occupied input, yet only the self-connection is reported.
    const Case cases[] = {
        {edge("ghost", pass), 400, "Failed to add connection: Source node 'ghost' not found"},
        {edge(source, "ghost"), 400, "Failed to add connection: Target node 'ghost' not found"},
        // The equality test comes before validation.
        {edge(source, pass), 400, "Failed to add connection: Connection already exists"},
        {edge(pass, pass), 422, "Connection validation failed: Cannot connect a node to itself"},
        {edge(other, pass), 422,
         "Connection validation failed: Target input 'dataset' is already connected and does not "
         "accept multiple connections. It is connected to node '" +
             source + "'"},
        {edge(source, collect, "out", "in"), 422,
         "Connection validation failed: Source node does not have output key 'out'; Target node "
         "does not require input key 'in'"},
    };
    const bj::value before = edges();
    for (const Case& c : cases) {
        SCOPED_TRACE(bj::serialize(c.body));
        HttpResult r = client_.post_json(path(), c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.json(), detail(c.detail));
        // Checked inside the loop, so that the trace names the request that changed something.
        EXPECT_EQ(edges(), before);
    }
    // The list alone would miss an edge that was recorded on its target and then refused, so the
    // targets are looked at as well.
    EXPECT_EQ(inputs_of(collect), bj::object{});
    EXPECT_EQ(inputs_of(pass).at("dataset").as_array().size(), 1u);

    // A missing member, a wrong type, a null and text that is not JSON. The null shows that a
    // key's default stands in only for an absent member. None of the ids exist, so 422 instead of
    // 400 means that the body is checked before the nodes are looked up.
    for (const char* body :
         {R"({"target_node_id": "x"})", R"({"source_node_id": 1, "target_node_id": "x"})",
          R"({"source_node_id": "a", "target_node_id": "b", "target_input_key": null})",
          R"(not json)"}) {
        SCOPED_TRACE(body);
        for (const char* route : {"", "/validate"}) {
            HttpResult r = client_.send_text("POST", path(route), body);
            EXPECT_EQ(r.status, 422);
            // An array here, where a failed validation gives a string under the same status.
            EXPECT_TRUE(r.json().at("detail").is_array());
        }
    }
    EXPECT_EQ(edges(), before);
}

TEST_F(ConnectionsOfThree, AListInputTakesSeveralEdges) {
    const std::string second = add_node(wf, "test_source", {{"name", "s2"}});
    EXPECT_EQ(client_.post_json(path(), edge(source, collect, "output", "items")).status, 201);
    EXPECT_EQ(client_.post_json(path(), edge(second, collect, "output", "items")).status, 201);
    const bj::value inputs = inputs_of(collect);
    ASSERT_EQ(inputs.at("items").as_array().size(), 2u);
    // Sources are kept in the order they were connected, so the second edge is at index 1.
    EXPECT_EQ(inputs.at("items").at(1).at("source_node_id"), bj::value(second));
}

TEST_F(ConnectionsOfThree, AConvertibleEdgeIsAcceptedWithItsInformationalFinding) {
    const std::string emitter = add_node(wf, "test_emitter", {{"name", "e"}});
    HttpResult r = client_.post_json(path(), edge(emitter, pass, "extra", "dataset"));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json().at("is_valid"), true);
    // The finding appears in the full list of issues but, being of severity "info", in neither
    // errors nor warnings, and it leaves is_valid true.
    EXPECT_EQ(codes(r.json().at("issues")), std::vector<std::string>{"TYPE_CONVERSION"});
    EXPECT_EQ(r.json().at("issues").at(0).at("severity"), "info");
    EXPECT_EQ(r.json().at("errors"), bj::array{});
    EXPECT_EQ(r.json().at("warnings"), bj::array{});
}

TEST_F(ConnectionsOfThree, PreviewJudgesWithoutChangingAnything) {
    ASSERT_EQ(client_.post_json(path(), edge(source, pass)).status, 201);
    const bj::value before = edges();

    HttpResult duplicate = client_.post_json(path("/validate"), edge(source, pass));
    // A preview answers 200 even when its verdict is negative; the verdict is in is_valid. The
    // same duplicate sent to the adding route is a 400.
    ASSERT_EQ(duplicate.status, 200) << duplicate.body;
    EXPECT_EQ(duplicate.json().at("is_valid"), false);
    EXPECT_EQ(codes(duplicate.json().at("errors")),
              std::vector<std::string>{"DUPLICATE_CONNECTION"});

    HttpResult self = client_.post_json(path("/validate"), edge(collect, collect));
    ASSERT_EQ(self.status, 200);
    EXPECT_EQ(self.json().at("is_valid"), false);
    EXPECT_EQ(codes(self.json().at("errors")), std::vector<std::string>{"SELF_CONNECTION"});
    // Equal lists mean that no finding of a lesser severity came with the error.
    EXPECT_EQ(self.json().at("errors"), self.json().at("issues"));

    HttpResult fine =
        client_.post_json(path("/validate"), edge(source, collect, "output", "items"));
    EXPECT_EQ(fine.json().at("is_valid"), true);

    // A missing node is no finding but a failed request, as on the adding route, only with a
    // different prefix in the message.
    HttpResult absent = client_.post_json(path("/validate"), edge(source, "ghost"));
    EXPECT_EQ(absent.status, 400);
    EXPECT_EQ(absent.json(),
              detail("Failed to validate connection: Target node 'ghost' not found"));
    EXPECT_EQ(edges(), before);
    EXPECT_EQ(inputs_of(collect), bj::object{});
}

TEST_F(ConnectionsOfThree, AnEdgeThatClosesACycleIsAccepted) {
    // A second pass node lets each "dataset" input receive just one edge, so the single-edge rule
    // does not get in the way of the cycle.
    const std::string other = add_node(wf, "test_pass", {{"name", "p2"}});
    EXPECT_EQ(client_.post_json(path(), edge(pass, other)).status, 201);
    EXPECT_EQ(client_.post_json(path(), edge(other, pass)).status, 201);
    EXPECT_EQ(edges().as_array().size(), 2u);
}

TEST_F(ConnectionsOfThree, RemoveTakesExactlyTheEdgeOfTheQuery) {
    ASSERT_EQ(client_.post_json(path(), edge(source, pass)).status, 201);
    ASSERT_EQ(client_.post_json(path(), edge(source, collect, "output", "items")).status, 201);

    // The query names only the nodes, so the keys default to "output" and "dataset". The stored
    // edge enters at "items", so it does not match although both ids do.
    const std::string ids = "?source_node_id=" + source + "&target_node_id=" + collect;
    HttpResult wrong_keys = client_.del(path(ids));
    EXPECT_EQ(wrong_keys.status, 404);
    EXPECT_EQ(wrong_keys.json(), detail("Connection not found"));

    // Naming the input key is enough, since the output key still defaults to "output".
    EXPECT_EQ(client_.del(path(ids + "&target_input_key=items")).status, 204);
    EXPECT_EQ(inputs_of(collect), bj::object{});
    EXPECT_EQ(client_.del(path("?source_node_id=" + source + "&target_node_id=" + pass)).status,
              204);
    EXPECT_EQ(edges(), bj::array{});
    // Repeating a removal is an error and not a silent success, because the edge is gone by now.
    EXPECT_EQ(client_.del(path("?source_node_id=" + source + "&target_node_id=" + pass)).status,
              404);

    // Both node ids are required. Leaving one out is a malformed request, answered with 422 before
    // any edge is searched for.
    for (const char* query : {"", "?source_node_id=a", "?target_node_id=b"}) {
        SCOPED_TRACE(query);
        HttpResult r = client_.del(path(query));
        EXPECT_EQ(r.status, 422);
        EXPECT_TRUE(r.json().at("detail").is_array());
    }
}

TEST_F(ConnectionsApi, EveryRouteAnswers404ForAnAbsentWorkflow) {
    // The path carries the space and the accented letter percent-encoded, while the message must
    // show the id decoded.
    const std::string base = "/workflows/" + encode("gone \xc3\xa9") + "/connections";
    // Bodies and queries are complete, so that the missing workflow is the only thing to refuse.
    // Nodes "a" and "b" do not exist either, and 404 instead of 400 shows that the workflow is
    // looked up first.
    const HttpResult answers[] = {
        client_.post_json(base, edge("a", "b")),
        client_.post_json(base + "/validate", edge("a", "b")),
        client_.get(base),
        client_.del(base + "?source_node_id=a&target_node_id=b"),
    };
    for (const HttpResult& r : answers) {
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.json(), detail("Workflow 'gone \xc3\xa9' not found"));
    }
}

}  // namespace
}  // namespace ombrel::api::testing
