// The node type through its plug-in entry, as discovery sees it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "linked_plugin.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace ombrel::nodes::smt_surrogate {
namespace {

namespace bj = boost::json;
using ::testing::HasSubstr;

using ombrel::testing::Plugin;
using ombrel::testing::plugin;

// The configuration passes through the plug-in's own record first, so defaults are filled in and a
// bad value throws before a node exists.
std::unique_ptr<WorkflowNode> make_node(bj::object config) {
    const Plugin p = plugin();
    return p.node_class->create("node_1", p.config_type->validate(config));
}

// Drives one coroutine to its end on the calling thread. io.run() returns when no work is left,
// and by then the handler has stored either the result or the exception. The exception is rethrown
// only after the loop, so a test sees it as an ordinary throw. T must be default constructible,
// because result exists before the coroutine has run.
template <class T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    T result{};
    std::exception_ptr error;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T out) {
        error = e;
        result = std::move(out);
    });
    io.run();
    if (error) std::rethrow_exception(error);
    return result;
}

// Looks the operation up by handler name and runs it to completion before returning, so a body
// held in the caller's frame outlives the coroutine that reads it. The body stays null for a route
// without a request record, such as info.
bj::value call(WorkflowNode& node, std::string_view handler, const record::Record* body = nullptr) {
    const std::optional<NodeOperation> op = node.find_operation(handler);
    if (!op) throw std::runtime_error("no operation " + std::string(handler));
    return run(op->call(node, body, nullptr));
}

// A predict body validated by the route's own request record, as the HTTP layer does.
record::Record predict_body(std::string_view points) {
    // Index 0 has to be the predict route; the declaration test below pins that order.
    return plugin().node_class->endpoints[0].request_model->validate(
        bj::object{{"points", bj::parse(points)}});
}

// The answer rendered through the route's response record, as the HTTP layer does.
bj::value predict(WorkflowNode& node, std::string_view points) {
    // The record is a named local because call receives only its address.
    const record::Record body = predict_body(points);
    return plugin()
        .node_class->endpoints[0]
        .response_model->validate(call(node, "predict", &body))
        .to_json();
}

// Turns a throw into its message so that tests can compare the whole text. A call that
// unexpectedly succeeds yields "no error", which then shows up as a mismatch.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// f = x1^2 + x2 (objective) and g = x1 - x2 over a 6 x 6 grid; design 37 misses f.
std::shared_ptr<models::DataSet> grid() {
    auto registry = std::make_shared<models::ParameterRegistry>();
    const auto x1 = registry->add_parameter("x1", models::ParameterType::DESIGN_VARIABLE);
    const auto x2 = registry->add_parameter("x2", models::ParameterType::DESIGN_VARIABLE);
    const auto f =
        registry->add_parameter("f", models::ParameterType::EVALUATION, {.is_objective = true});
    const auto g = registry->add_parameter("g", models::ParameterType::EVALUATION);
    models::Matrix m(37, 5);
    for (int i = 0; i < 36; ++i) {
        // The remainder steps x1 and the quotient steps x2, both by 0.2. For i = 8, a = 2 / 5 =
        // 0.4 and b = 1 / 5 = 0.2, so design 9 holds f = 0.36 and g = 0.2.
        const double a = (i % 6) / 5.0, b = (i / 6) / 5.0;
        m.row(i) << i + 1, a, b, a * a + b, a - b;
    }
    m.row(36) << 37, 0.5, 0.5, std::nan(""), 0.0;
    // The ids are matched to the matrix by position: 0 for the design number, then the registry
    // ids in the order in which the rows were filled.
    return std::make_shared<models::DataSet>("grid", m, std::vector<std::int64_t>{0, x1, x2, f, g},
                                             registry);
}

TEST(SurrogateNode, DeclaresItsTypesAndRoutesAndTakesTheCatalogsThrowawayConfig) {
    const Plugin p = plugin();
    ASSERT_TRUE(p.node_class && p.config_type);
    EXPECT_EQ(p.node_class->info->name(), "SurrogateModelNode");
    // Only the name is given, so the KRG model type and the 0.2 fraction expected further down
    // come from the defaults.
    auto node =
        p.node_class->create("dummy", p.config_type->validate(bj::object{{"name", "dummy"}}));
    EXPECT_EQ(node->get_input_schema().at("dataset"), dataset_type());
    const Schema out = node->get_output_schema();
    ASSERT_EQ(out.keys(), (std::vector<std::string>{"model", "metrics"}));
    EXPECT_EQ(out.at("model").text(), "SurrogateModel");
    EXPECT_EQ(out.at("metrics").text(), "dict[str, dict]");
    EXPECT_EQ(node->config.get_string("model_type"), "KRG");
    EXPECT_EQ(node->config.get_double("test_fraction"), 0.2);

    ASSERT_EQ(p.node_class->endpoints.size(), 2u);
    const NodeEndpointDefinition& predict = p.node_class->endpoints[0];
    EXPECT_EQ(predict.path, "predict");
    EXPECT_EQ(predict.method, "POST");
    EXPECT_EQ(predict.request_model->name(), "PredictRequest");
    EXPECT_EQ(predict.response_model->name(), "PredictResponse");
    EXPECT_EQ(p.node_class->endpoints[1].method, "GET");
    EXPECT_EQ(p.node_class->endpoints[1].request_model, nullptr);
}

TEST(SurrogateNode, ConfigRefusesValuesOutsideTheirRange) {
    // Each object breaks one rule: an unknown model type, a fraction at the excluded upper bound,
    // a negative fraction, and a plain string where a list of targets is needed.
    for (const bj::object& bad : {bj::object{{"name", "n"}, {"model_type", "GP"}},
                                  bj::object{{"name", "n"}, {"test_fraction", 1.0}},
                                  bj::object{{"name", "n"}, {"test_fraction", -0.1}},
                                  bj::object{{"name", "n"}, {"targets", "f"}}})
        EXPECT_THROW(make_node(bad), record::ValidationError) << bad;
}

TEST(SurrogateNode, TrainsThenPredictsAndDescribesItsModel) {
    // No targets are named, so only the objective f is trained and g is left out of the model and
    // its metrics.
    auto node = make_node({{"name", "Surrogate"}, {"model_type", "KRG"}, {"random_seed", 3}});
    const OutputsPtr out = run(node->execute({{"dataset", Value(grid())}}));
    ASSERT_EQ(out->keys(), (std::vector<std::string>{"model", "metrics"}));

    const NodeOutput& model = out->at("model");
    ASSERT_TRUE(model.data.is_object());
    EXPECT_EQ(type_of(model.data).type_name(), "SurrogateModel");
    EXPECT_EQ(*to_json(model.data), bj::parse(R"({"model_type": "KRG", "variables": ["x1", "x2"],
                                                  "targets": ["f"], "n_train": 28})"));
    ASSERT_TRUE(model.metadata);
    EXPECT_EQ(model.metadata->type()->name(), "SurrogateMetadata");
    EXPECT_EQ(model.metadata->get_string("model_type"), "KRG");
    EXPECT_EQ(model.metadata->get_int("n_train"), 28);
    EXPECT_GE(model.metadata->get_double("training_seconds"), 0.0);

    const ValueMap& metrics = out->at("metrics").data.as_map();
    ASSERT_EQ(metrics.size(), 1u);
    const ValueMap& f = metrics.at("f").as_map();
    EXPECT_EQ(f.at("n_train").as_int(), 28);
    EXPECT_EQ(f.at("n_test").as_int(), 8);  // 36 complete designs, ceil(0.2 * 36) held out
    EXPECT_GT(f.at("r2").as_float(), 0.999);

    // Neither point lies on the grid, whose coordinates are multiples of 0.2, so the model has to
    // interpolate. The true values are 0.0625 + 0.75 = 0.8125 and 0.81 + 0.1 = 0.91.
    const bj::value answer = predict(*node, "[[0.25, 0.75], [0.9, 0.1]]");
    EXPECT_EQ(answer.at("targets"), (bj::array{"f"}));
    const bj::array& rows = answer.at("predictions").as_array();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows[0].at(0).as_double(), 0.25 * 0.25 + 0.75, 1e-3);
    EXPECT_NEAR(rows[1].at(0).as_double(), 0.9 * 0.9 + 0.1, 1e-3);
    EXPECT_EQ(answer.at("variances").as_array().size(), 2u);

    // The info route takes no body and reports on the model trained by the earlier execute call,
    // so its counts must match the outputs above.
    const bj::value info = call(*node, "info");
    EXPECT_EQ(info.at("n_train"), 28);
    EXPECT_EQ(info.at("metrics").at("f").at("n_test"), 8);
}

TEST(SurrogateNode, RoutesRefuseAnUntrainedNodeAndPointsOfTheWrongLength) {
    auto node = make_node({{"name", "Surrogate"}, {"model_type", "LS"}});
    const std::string untrained =
        "The surrogate model has not been trained yet: run the node first";
    // Both routes depend on a trained model and refuse with the same text until execute has run.
    EXPECT_EQ(error_of([&] { predict(*node, "[[0.1, 0.2]]"); }), untrained);
    EXPECT_EQ(error_of([&] { call(*node, "info"); }), untrained);

    run(node->execute({{"dataset", Value(grid())}}));
    // The index in the message counts from zero and names the offending point, not the first one.
    // The refusal leaves the model in place, as the valid request that follows shows.
    EXPECT_EQ(error_of([&] { predict(*node, "[[0.1, 0.2], [0.3, 0.4, 0.5]]"); }),
              "points[1] has 3 values, expected 2 (one per variable: x1, x2)");
    const bj::value answer = predict(*node, "[[0.1, 0.2]]");
    EXPECT_TRUE(answer.at("variances").is_null());  // only kriging estimates them
    // Training is reached through execute alone; it is not offered as an operation.
    EXPECT_FALSE(node->find_operation("train").has_value());
}

TEST(SurrogateNode, ATrainingFailureNamesTheTargetAndFailsTheNode) {
    auto node = make_node({{"name", "Surrogate"}, {"targets", bj::array{"drag"}}});
    // The failure has to show in two places: execute throws the message to its caller, and the
    // node keeps the FAILED status afterwards. The message lists g too, although only f is an
    // objective.
    EXPECT_EQ(error_of([&] {
                  run(node->execute({{"dataset", Value(grid())}}));
              }),
              "Unknown target: drag (evaluations: f, g)");
    EXPECT_EQ(node->status, NodeStatus::FAILED);
}

TEST(SurrogateNode, ACachedRunStillAnswersPredictions) {
    auto node =
        make_node({{"name", "Surrogate"}, {"model_type", "QP"}, {"targets", bj::array{"g", "f"}}});
    // Both runs receive the same inputs, holding the same data set object, which is what lets the
    // second one be answered from the cache.
    const InputValues inputs{{"dataset", Value(grid())}};
    run(node->execute(inputs));
    const bj::value first = predict(*node, "[[0.2, 0.4]]");
    // This run must leave a usable model behind even though its outputs come from the cache;
    // otherwise the predict route would have nothing to answer with.
    run(node->execute(inputs));
    ASSERT_EQ(node->status, NodeStatus::CACHED);
    EXPECT_EQ(predict(*node, "[[0.2, 0.4]]"), first);
    // Targets keep the configured order, not the column order, so prediction column 0 is g = 0.2 -
    // 0.4 = -0.2. A quadratic model contains g exactly, hence the tight tolerance.
    EXPECT_EQ(first.at("targets"), (bj::array{"g", "f"}));
    EXPECT_NEAR(first.at("predictions").at(0).at(0).as_double(), -0.2, 1e-9);
}

}  // namespace
}  // namespace ombrel::nodes::smt_surrogate
