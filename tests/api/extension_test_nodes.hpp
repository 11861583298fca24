/*
 * Supplies node classes that offer extension operations, and registers them for tests. A class
 * declares its routes in the static get_custom_endpoints, and find_operation turns a definition's
 * handler name into the function to call. Only that name joins the two, so a definition can point
 * at an operation that does not exist. The operations are coroutines that get the node, a request
 * record and a workflow, the last two as pointers that may be null. train sets a flag on the node
 * that predict requires, so it has to come first on the same node.
 */
#pragma once
// Node types with extension operations, for the extension route tests and the OpenAPI check.
//
//   example_model  ExampleModel: predict (async, request and response records), train (takes the
//                  workflow), info (own summary, description and tags), missing (names an
//                  operation the class lacks), refuse (raises an HttpError), bad-answer (an
//                  answer that does not fit its response record)
//   plain_model    no definitions
//   other_model    OtherModel, which has a predict operation of its own
//   derived_model  DerivedModel, derived from ExampleModel, no definitions of its own
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalog_test_nodes.hpp"
#include "platform/http/response.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::testing {

namespace bj = boost::json;
using nodes::NodeEndpointDefinition;
using nodes::NodeOperation;

// The static is built on the first call, and later calls return the same pointer, so all
// definitions share one record type.
inline const record::RecordTypePtr& predict_request_type() {
    static const auto type = record::RecordType::make(
        {.name = "PredictRequest",
         .description = "Where to evaluate the model",
         .fields = {{.name = "x", .type = record::number_t(), .description = "Input value"}}});
    return type;
}

// model has a default, which lets ExampleModel's predict answer with y and node_id alone.
inline const record::RecordTypePtr& predict_response_type() {
    static const auto type = record::RecordType::make(
        {.name = "PredictResponse",
         .description = "The model's prediction",
         .fields = {{.name = "y", .type = record::number_t(), .description = "Predicted value"},
                    {.name = "node_id", .type = record::string_t(), .description = "Node"},
                    {.name = "model",
                     .type = record::string_t(),
                     .description = "Kind of model",
                     .default_value = "linear"}}});
    return type;
}

// A definition with only its three required fields.
inline NodeEndpointDefinition endpoint(std::string path, std::string method, std::string handler) {
    // The summary, description, tags and record types keep their defaults; callers set the ones
    // they need on the returned copy.
    NodeEndpointDefinition d;
    d.path = std::move(path);
    d.method = std::move(method);
    d.handler_name = std::move(handler);
    return d;
}

// Built through validate, so the record follows the same config type that the registry is given
// below.
inline record::Record config_named(const std::string& name) {
    return nodes::node_config_type()->validate(bj::object{{"name", name}});
}

class ExampleModel : public nodes::WorkflowNode {
  public:
    OMBREL_NODE_CLASS(ExampleModel)
    using WorkflowNode::WorkflowNode;

    nodes::Schema get_input_schema() const override { return {{"dataset", nodes::dataset_type()}}; }
    nodes::Schema get_output_schema() const override { return {{"model", nodes::Any()}}; }
    // Produces no outputs; these nodes exist for their operations, not for workflow runs.
    boost::asio::awaitable<nodes::OutputMap> execute_impl(const nodes::InputValues&) override {
        co_return nodes::OutputMap{};
    }

    // The methods are spelled in mixed case on purpose of coverage: "post", "Post" and "get" here
    // and "POST" in OtherModel, so code reading the definitions cannot count on one spelling.
    static std::vector<NodeEndpointDefinition> get_custom_endpoints() {
        NodeEndpointDefinition predict_def = endpoint("predict", "post", "predict");
        predict_def.response_model = predict_response_type();
        predict_def.request_model = predict_request_type();
        NodeEndpointDefinition info_def = endpoint("info", "get", "info");
        info_def.summary = "Model information";
        info_def.description = "What the model knows about itself";
        info_def.tags = {"Models", "Info"};
        // find_operation has no "not_there" and returns nullopt for it, so this route is declared
        // without anything to run.
        NodeEndpointDefinition missing_def = endpoint("missing", "get", "not_there");
        missing_def.summary = "";  // empty counts as absent
        // Declares the same response record as predict, which the operation's answer then
        // violates.
        NodeEndpointDefinition bad_answer_def = endpoint("bad-answer", "get", "bad_answer");
        bad_answer_def.response_model = predict_response_type();
        return {predict_def, endpoint("train", "Post", "train"),     info_def,
                missing_def, endpoint("refuse", "delete", "refuse"), bad_answer_def};
    }

    // Only train asks for the workflow and only predict is marked async; the others keep the
    // defaults of NodeOperation. An unknown name gives nullopt, not an exception.
    std::optional<NodeOperation> find_operation(std::string_view name) override {
        if (name == "predict") return NodeOperation{.is_async = true, .call = predict};
        if (name == "train") return NodeOperation{.takes_workflow = true, .call = train};
        if (name == "info") return NodeOperation{.call = info};
        if (name == "refuse") return NodeOperation{.call = refuse};
        if (name == "bad_answer") return NodeOperation{.call = bad_answer};
        return std::nullopt;
    }

    // Belongs to the single node object: training one node does not let another predict. It is
    // public, so a test can read or set it directly.
    bool trained = false;

  private:
    // Suspends before answering, as a real model evaluation on the compute pool would.
    static boost::asio::awaitable<bj::value> predict(WorkflowNode& n, const record::Record* body,
                                                     workflow::WorkflowGraph*) {
        // The timer runs on the coroutine's own executor, so the 5 ms wait suspends this operation
        // without blocking the thread.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                        std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
        // The cast is unchecked. It holds because these functions are handed out by ExampleModel's
        // own find_operation, so n must be the node that was asked, or one derived from it.
        auto& self = static_cast<ExampleModel&>(n);
        if (!self.trained) throw ValueError("no model trained");
        // The answer is twice the input, so x = 1.5 gives y = 3.0. body is dereferenced directly,
        // so the caller has to pass a PredictRequest record.
        co_return bj::object{{"y", 2.0 * body->get_double("x")}, {"node_id", self.node_id}};
    }
    static boost::asio::awaitable<bj::value> train(WorkflowNode& n, const record::Record*,
                                                   workflow::WorkflowGraph* workflow) {
        // workflow is dereferenced below, which is why find_operation sets takes_workflow for this
        // operation.
        static_cast<ExampleModel&>(n).trained = true;
        co_return bj::object{{"workflow_id", workflow->workflow_id},
                             {"node_count", static_cast<std::int64_t>(workflow->nodes.size())}};
    }
    static boost::asio::awaitable<bj::value> info(WorkflowNode& n, const record::Record* body,
                                                  workflow::WorkflowGraph* workflow) {
        // Reports whether each pointer was null, so a test can see from the answer what the caller
        // passed to an operation that asked for neither.
        co_return bj::object{{"class", n.class_info().name()},
                             {"got_workflow", workflow != nullptr},
                             {"got_body", body != nullptr}};
    }
    static boost::asio::awaitable<bj::value> refuse(WorkflowNode&, const record::Record*,
                                                    workflow::WorkflowGraph*) {
        throw http::HttpError(409, "model is busy");
        // Never reached, but the co_return makes this function a coroutine. Without it the error
        // would be thrown by the call itself and not when the result is awaited.
        co_return bj::value();
    }
    static boost::asio::awaitable<bj::value> bad_answer(WorkflowNode&, const record::Record*,
                                                        workflow::WorkflowGraph*) {
        // y is text where the record wants a number, while node_id is a valid string, so y alone
        // makes the answer unfit.
        co_return bj::object{{"y", "high"}, {"node_id", "x"}};
    }
};

// Inherits both the endpoint definitions and find_operation, so ExampleModel's operations work on
// it unchanged.
class DerivedModel : public ExampleModel {
  public:
    OMBREL_NODE_SUBCLASS(DerivedModel, ExampleModel)
    using ExampleModel::ExampleModel;
};

class OtherModel : public nodes::WorkflowNode {
  public:
    OMBREL_NODE_CLASS(OtherModel)
    using WorkflowNode::WorkflowNode;

    nodes::Schema get_input_schema() const override { return {}; }
    nodes::Schema get_output_schema() const override { return {}; }
    boost::asio::awaitable<nodes::OutputMap> execute_impl(const nodes::InputValues&) override {
        co_return nodes::OutputMap{};
    }
    static std::vector<NodeEndpointDefinition> get_custom_endpoints() {
        return {endpoint("predict", "POST", "predict")};
    }
    // Shares the name "predict" with ExampleModel but nothing else. The distinct answer shows
    // which class's operation ran.
    std::optional<NodeOperation> find_operation(std::string_view name) override {
        if (name != "predict") return std::nullopt;
        // The lambda spells out its return type because a coroutine's type cannot be deduced from
        // co_return.
        return NodeOperation{
            .call = [](WorkflowNode&, const record::Record*,
                       workflow::WorkflowGraph*) -> boost::asio::awaitable<bj::value> {
                co_return bj::object{{"other", true}};
            }};
    }
};

// The type name doubles as the display name, so each registered type is recognisable in results.
inline nodes::NodeMetadata model_metadata(const std::string& node_type) {
    return {.node_type = node_type,
            .name = node_type,
            .description = "Test model " + node_type,
            .group = nodes::NodeGroup::SURROGATE,
            .tags = {}};
}

// The four node types, in the order of the header comment.
inline void fill_extension_registry(nodes::NodeRegistry& registry) {
    using nodes::plugin::node_class;
    registry.register_node("example_model", node_class<ExampleModel>().node_class,
                           nodes::node_config_type(), model_metadata("example_model"));
    // Describes a class by name and base only; no C++ type PlainModel exists. Being static, it
    // outlives this function and is shared by every registry filled here.
    static const ClassInfo plain_class("PlainModel", {&nodes::WorkflowNode::base_class_info()});
    register_declared(registry, plain_class, model_metadata("plain_model"));
    registry.register_node("other_model", node_class<OtherModel>().node_class,
                           nodes::node_config_type(), model_metadata("other_model"));
    // Works on a copy, so that clearing the endpoints leaves the object returned by node_class
    // untouched. The clearing is needed because DerivedModel inherits get_custom_endpoints, while
    // this type must be registered with no definitions of its own.
    auto derived = std::make_shared<nodes::NodeClass>(*node_class<DerivedModel>().node_class);
    derived->endpoints.clear();
    registry.register_node("derived_model", std::move(derived), nodes::node_config_type(),
                           model_metadata("derived_model"));
}

}  // namespace ombrel::testing
