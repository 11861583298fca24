/*
 * Sends HTTP requests to one in-process server whose routes are built from the operation
 * definitions in a node registry, and checks routing, validation, refusals and the generated API
 * document. The registry, application and server are built once and shared by the fixture's tests,
 * while workflows live in the engine returned by get_execution_engine(). Tests that reach a node
 * first create a workflow named after themselves, so training a model in one leaves the others
 * untouched. The last test stands apart, with its own empty-handed registry and server.
 */
#include "tulmex_ombrel/api/workflow_node_extensions.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalog_test_support.hpp"
#include "extension_test_nodes.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::api {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using ombrel::testing::HttpResult;

// A node of each kind: m1 (ExampleModel), d1 (DerivedModel), o1 (OtherModel).
asio::awaitable<void> create_workflow(std::string workflow_id) {
    // The id doubles as the display name. The parameter is taken by value, so the coroutine frame
    // owns its text across the co_await below.
    workflow::WorkflowMetadata meta{.name = workflow_id};
    auto wf = co_await get_execution_engine().create_workflow(workflow_id, std::move(meta));
    // The three nodes are counted by the train operation, so adding one here changes the
    // node_count of 3 expected further down.
    wf->add_node(std::make_shared<ombrel::testing::ExampleModel>(
        "m1", ombrel::testing::config_named("model")));
    wf->add_node(std::make_shared<ombrel::testing::DerivedModel>(
        "d1", ombrel::testing::config_named("derived")));
    wf->add_node(std::make_shared<ombrel::testing::OtherModel>(
        "o1", ombrel::testing::config_named("other")));
}

// Shares one server among its tests because the routes do not change between them; what does
// change, the node state, is kept apart by workflow.
class NodeExtensionsApi : public ::testing::Test {
  protected:
    // The order matters: the router is created from an already filled registry, its routes are
    // included in the application, and only then does the server start on it.
    static void SetUpTestSuite() {
        registry_ = new nodes::NodeRegistry();
        ombrel::testing::fill_extension_registry(*registry_);
        app_ = new http::Application({.title = "Extensions test", .version = "1.0.0"});
        app_->include(create_node_extensions_router(*registry_, api::get_execution_engine()));
        server_ = new ombrel::testing::TestServer(*app_);
    }
    // Deletes in reverse order of construction, so the server goes before the application it was
    // given, and the application before the registry.
    static void TearDownTestSuite() {
        delete server_;
        delete app_;
        delete registry_;
    }

    // A fresh workflow named after the running test.
    std::string make_workflow() {
        // gtest test names are unique within a suite, which keeps ids from colliding. A second
        // call in the same test would repeat the id, so a test needing two workflows must derive
        // another name.
        std::string id = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Creation runs on the server's loop rather than on the test thread. The lambda captures a
        // copy of the id and passes another to the coroutine.
        ombrel::testing::run_on_loop(*server_, [id] { return create_workflow(id); });
        return id;
    }

    // Joins the parts as they are: "w", "example_model", "m1", "train" give
    // /workflows/w/example_model/m1/train. Nothing is percent-encoded, so the parts must already
    // fit in a URL.
    std::string model_path(const std::string& wf, const std::string& node_type,
                           const std::string& node, const std::string& path) {
        return "/workflows/" + wf + "/" + node_type + "/" + node + "/" + path;
    }

    // Initialized for each test's fixture object, which gtest constructs after SetUpTestSuite, so
    // server_ is set by the time its port is read.
    ombrel::testing::HttpTestClient client_{server_->port()};
    static nodes::NodeRegistry* registry_;
    static http::Application* app_;
    static ombrel::testing::TestServer* server_;
};

nodes::NodeRegistry* NodeExtensionsApi::registry_ = nullptr;
http::Application* NodeExtensionsApi::app_ = nullptr;
ombrel::testing::TestServer* NodeExtensionsApi::server_ = nullptr;

// Comparing a whole answer with this object also proves that it has no members besides "detail".
bj::value detail_of(const std::string& text) {
    return bj::object{{"detail", text}};
}

// The vector comparison is sensitive to order: the six example_model operations come first, then
// the one of other_model. DerivedModel has no routes under a type of its own here.
TEST_F(NodeExtensionsApi, RoutesFollowRegistrationAndDefinitionOrder) {
    std::vector<std::string> routes;
    for (const http::Route& r : app_->routes()) {
        if (!r.path.starts_with("/workflows")) continue;
        routes.push_back(r.method + " " + r.path);
        // The handler name is the same for each of these routes, so it cannot tell them apart;
        // unique operation ids are checked separately below.
        EXPECT_EQ(r.operation, "endpoint_handler");
    }
    const std::string prefix = "/workflows/{workflow_id}/";
    EXPECT_EQ(routes, (std::vector<std::string>{
                          "POST " + prefix + "example_model/{node_id}/predict",
                          "POST " + prefix + "example_model/{node_id}/train",
                          "GET " + prefix + "example_model/{node_id}/info",
                          "GET " + prefix + "example_model/{node_id}/missing",
                          "DELETE " + prefix + "example_model/{node_id}/refuse",
                          "GET " + prefix + "example_model/{node_id}/bad-answer",
                          "POST " + prefix + "other_model/{node_id}/predict",
                      }));
}

TEST_F(NodeExtensionsApi, RouteDocumentationTakesDefinitionsOrDefaults) {
    // Returns the first route whose path ends with the suffix. "/predict" alone would fit both
    // node types, which is why that lookup spells out example_model. The explicit return type
    // keeps the result a reference.
    auto route = [&](const std::string& suffix) -> const http::Route& {
        for (const http::Route& r : app_->routes())
            if (r.path.ends_with(suffix)) return r;
        // A fatal gtest assertion can only be used in a function returning void, so a failed
        // lookup throws and gtest reports the exception as a test failure.
        throw std::runtime_error("no route " + suffix);
    };
    const http::Route& predict = route("example_model/{node_id}/predict");
    // With no summary defined, it is made from the node type and the operation name, and the tag
    // from the node type with "Node: " in front.
    EXPECT_EQ(predict.summary, "example_model - predict");
    EXPECT_EQ(predict.tags, (std::vector<std::string>{"Node: example_model"}));
    EXPECT_EQ(predict.body, ombrel::testing::predict_request_type());
    EXPECT_EQ(predict.response.record, ombrel::testing::predict_response_type());

    const http::Route& train = route("/train");
    // A null body marks an operation that takes no request record.
    EXPECT_EQ(train.body, nullptr);
    EXPECT_FALSE(train.description.empty());
    EXPECT_NE(train.description, predict.description);  // with and without a request record

    const http::Route& info = route("/info");
    // Here the definition supplies its own texts and tags, and they replace the defaults instead
    // of being added to them.
    EXPECT_EQ(info.summary, "Model information");
    EXPECT_EQ(info.description, "What the model knows about itself");
    EXPECT_EQ(info.tags, (std::vector<std::string>{"Models", "Info"}));
    EXPECT_EQ(route("/missing").summary, "example_model - missing");
}

// The order of requests counts: predict fails on a model that was never trained, so its success
// shows that the node kept what train changed in the earlier request.
TEST_F(NodeExtensionsApi, OperationsRunOnTheNodeAndKeepTheirChanges) {
    const std::string wf = make_workflow();
    // train is synchronous and takes the workflow of the path.
    HttpResult trained = client_.request("POST", model_path(wf, "example_model", "m1", "train"));
    EXPECT_EQ(trained.status, 200);
    EXPECT_EQ(trained.json(), (bj::object{{"workflow_id", wf}, {"node_count", 3}}));
    // predict is asynchronous, takes the validated body and answers through its record, whose
    // default fills the member the operation left out.
    HttpResult predicted = client_.send_text(
        "POST", model_path(wf, "example_model", "m1", "predict"), R"({"x": 3, "ignored": 1})");
    EXPECT_EQ(predicted.status, 200);
    // Compared as text to pin the member order and the number form: the integer 3 sent as x comes
    // back as the double 6.0. The unknown member "ignored" causes no refusal.
    EXPECT_EQ(predicted.body, R"({"y":6.0,"node_id":"m1","model":"linear"})");
    // info takes neither the workflow nor a body.
    EXPECT_EQ(
        client_.get(model_path(wf, "example_model", "m1", "info")).json(),
        (bj::object{{"class", "ExampleModel"}, {"got_workflow", false}, {"got_body", false}}));
}

// Both workflows hold a node m1, so finding the node proves nothing; only the workflow_id in the
// answer shows which workflow the operation received.
TEST_F(NodeExtensionsApi, WorkflowArgumentIsTheOneInThePath) {
    const std::string first = make_workflow();
    const std::string second = first + "_second";
    ombrel::testing::run_on_loop(*server_, [second] { return create_workflow(second); });
    HttpResult r = client_.request("POST", model_path(second, "example_model", "m1", "train"));
    EXPECT_EQ(r.json().at("workflow_id"), bj::value(second));
}

// The type check accepts subclasses: d1 is reached through the example_model route, and the answer
// names its actual class.
TEST_F(NodeExtensionsApi, NodeOfADerivedClassIsOfTheType) {
    const std::string wf = make_workflow();
    HttpResult r = client_.get(model_path(wf, "example_model", "d1", "info"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json().at("class"), "DerivedModel");
}

// Each row must fail for its own reason. No row trains m1 successfully, so the model is still
// untrained when the predict row reaches it.
TEST_F(NodeExtensionsApi, RefusalsAndFailuresAnswerTheirRows) {
    const std::string wf = make_workflow();
    // An empty body means the request is sent without one.
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        int status;
        std::string detail;
    };
    // Valid for the request record, since a body that failed validation would be answered with 422
    // before the workflow or node was looked up.
    const std::string predict_body = R"({"x": 1})";
    const std::vector<Case> cases = {
        {"POST", model_path("nope", "example_model", "m1", "train"), "", 404,
         "Workflow 'nope' not found"},
        {"POST", model_path(wf, "example_model", "ghost", "train"), "", 404,
         "Node 'ghost' not found in workflow"},
        // OtherModel has a predict operation too; the route's type decides.
        {"POST", model_path(wf, "example_model", "o1", "predict"), predict_body, 400,
         "Node 'o1' is not of type 'example_model'"},
        {"POST", model_path(wf, "other_model", "m1", "predict"), "", 400,
         "Node 'm1' is not of type 'other_model'"},
        {"GET", model_path(wf, "example_model", "m1", "missing"), "", 500,
         "Node does not have handler method 'not_there'"},
        {"POST", model_path(wf, "example_model", "m1", "predict"), predict_body, 500,
         "Failed to execute predict: no model trained"},
        // A refusal raised inside the operation is not passed through.
        {"DELETE", model_path(wf, "example_model", "m1", "refuse"), "", 500,
         "Failed to execute refuse: 409: model is busy"},
    };
    for (const Case& c : cases) {
        HttpResult r = c.body.empty() ? client_.request(c.method, c.target)
                                      : client_.send_text(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.json(), detail_of(c.detail)) << c.target;
    }
    // The counterpart to the 400 rows: the same operation succeeds, without a body, once the
    // route's type matches the node.
    EXPECT_EQ(client_.request("POST", model_path(wf, "other_model", "o1", "predict")).json(),
              (bj::object{{"other", true}}));
}

TEST_F(NodeExtensionsApi, BodiesAreValidatedBeforeTheHandler) {
    // No workflow exists under this id: validation answers before the lookup.
    const std::string target = model_path("no_such_workflow", "example_model", "m1", "predict");
    // In turn a value of the wrong type, a missing required member, text that is not JSON, and no
    // text. Validation answers with an array under "detail", where the refusals above give a
    // string.
    for (const std::string body : {R"({"x": "abc"})", "{}", "not json", ""}) {
        HttpResult r = client_.send_text("POST", target, body);
        EXPECT_EQ(r.status, 422) << body;
        EXPECT_TRUE(r.json().at("detail").is_array()) << body;
    }
    // The number is well-formed JSON but lies beyond the range of a double. It must be refused
    // with the member's location, not passed on as negative infinity.
    HttpResult overflow = client_.send_text("POST", target, R"({"x": -1e999})");
    ASSERT_EQ(overflow.status, 422);
    EXPECT_EQ(overflow.json().at("detail").at(0).at("loc"), (bj::array{"body", "x"}));
    EXPECT_EQ(overflow.json().at("detail").at(0).at("type"), "float_parsing_size");
}

// The operation itself succeeds and its result fails against the response record, so the answer is
// plain text and not the JSON "Failed to execute" detail.
TEST_F(NodeExtensionsApi, AnswerThatDoesNotFitItsRecordIsTheGenericFailure) {
    const std::string wf = make_workflow();
    HttpResult r = client_.get(model_path(wf, "example_model", "m1", "bad-answer"));
    EXPECT_EQ(r.status, 500);
    // rfind with position 0 tests for a prefix, so a charset parameter may follow. An absent
    // header becomes empty text and fails the check.
    EXPECT_EQ(r.header("Content-Type").value_or("").rfind("text/plain", 0), 0u);
}

// The path exists for POST only, so a GET is told the allowed method instead of getting a 404.
TEST_F(NodeExtensionsApi, OtherMethodsOnAnExtensionPathAre405) {
    const std::string wf = make_workflow();
    HttpResult r = client_.get(model_path(wf, "example_model", "m1", "predict"));
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.header("Allow"), "POST");
    EXPECT_EQ(r.json(), detail_of("Method Not Allowed"));
}

// Counts each pair of path and method over the whole document, so a listed route outside the
// workflows would also change the total of 7, six for example_model and one for other_model.
TEST_F(NodeExtensionsApi, DocumentListsEveryOperationUnderAUniqueId) {
    const bj::object& doc = app_->openapi();
    std::set<std::string> ids;
    int operations = 0;
    for (const auto& [path, item] : doc.at("paths").as_object()) {
        for (const auto& [method, op] : item.as_object()) {
            ++operations;
            ids.insert(std::string(op.at("operationId").as_string()));
        }
    }
    EXPECT_EQ(operations, 7);
    // The set drops duplicates, so its size equals the operation count only if no id repeats.
    EXPECT_EQ(ids.size(), 7u);
    const auto& predict =
        doc.at("paths").at("/workflows/{workflow_id}/example_model/{node_id}/predict").at("post");
    EXPECT_EQ(predict.at("summary"), "example_model - predict");
    EXPECT_EQ(predict.at("tags"), (bj::array{"Node: example_model"}));
    EXPECT_EQ(
        predict.at("requestBody").at("content").at("application/json").at("schema").at("$ref"),
        "#/components/schemas/PredictRequest");
    EXPECT_EQ(predict.at("responses")
                  .at("200")
                  .at("content")
                  .at("application/json")
                  .at("schema")
                  .at("$ref"),
              "#/components/schemas/PredictResponse");
    const auto& schemas = doc.at("components").at("schemas");
    EXPECT_EQ(schemas.at("PredictRequest").at("properties").at("x").at("description"),
              "Input value");
}

// Uses a registry of its own, because the shared one already holds types with operations.
TEST(NodeExtensionsRouter, NodeTypesWithoutDefinitionsAddNoRoutes) {
    nodes::NodeRegistry registry;
    // Static storage keeps the class description alive longer than the registry it is registered
    // in.
    static const ClassInfo plain("PlainOnly", {&nodes::WorkflowNode::base_class_info()});
    ombrel::testing::register_declared(registry, plain,
                                       ombrel::testing::model_metadata("plain_only"));
    http::RouteGroup group = create_node_extensions_router(registry, api::get_execution_engine());
    EXPECT_TRUE(group.routes().empty());
    EXPECT_TRUE(group.tag().empty());

    http::Application app({.title = "No extensions", .version = "1.0.0"});
    // Including a group without routes must leave a working application, which then answers 404
    // for a path of that node type.
    app.include(group);
    ombrel::testing::TestServer server(app);
    ombrel::testing::HttpTestClient client(server.port());
    EXPECT_EQ(client.request("POST", "/workflows/w/plain_only/n/predict").status, 404);
}

}  // namespace
}  // namespace ombrel::api
