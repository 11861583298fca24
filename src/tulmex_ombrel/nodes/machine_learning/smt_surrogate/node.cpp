// The smt_surrogate node type: trains a surrogate model on a data set (`model`, with its test
// metrics in `metrics`) and answers predictions for new points over its extension routes.
#include <boost/json/array.hpp>
#include <boost/json/value_to.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/compute_pool.hpp"
#include "platform/record/record.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/metadata_types.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/prediction.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/route_records.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/training.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace ombrel::nodes::smt_surrogate {
namespace {

namespace bj = boost::json;
using boost::asio::awaitable;

// The field names are the keys that settings_from and targets_from look up, so a renamed field has
// to change there as well. The type is built on the first call and shared afterwards.
const record::RecordTypePtr& surrogate_config() {
    using namespace record;
    static const RecordTypePtr type = derive_config_type({
        .name = "SurrogateConfig",
        .description = "Configuration of the surrogate model node",
        .fields =
            {
                {.name = "model_type",
                 .type = enum_of(surrogate_model_type_enum()),
                 .description = "Model to train: KRG (kriging), RBF (radial basis functions), "
                                "LS (linear) or QP (quadratic least squares)",
                 .default_value = "KRG"},
                {.name = "targets",
                 .type = list_of(string_t()),
                 .description = "Evaluations to predict; empty: every objective, or every "
                                "evaluation when there is no objective",
                 .default_value = bj::array{}},
                {.name = "test_fraction",
                 .type = number_t(),
                 .description = "Share of the complete designs held out to measure the model",
                 .default_value = 0.2,
                 .constraints = {.ge = 0.0, .lt = 1.0}},
                {.name = "random_seed",
                 .type = integer_t(),
                 .description = "Seed of the train/test split and of the hyper-parameter search",
                 .default_value = 0},
                {.name = "normalize",
                 .type = boolean_t(),
                 .description = "Standardise variables and targets before training",
                 .default_value = true},
            },
    });
    return type;
}

// Leaves the compute pool unset, since it is not part of the configuration; execute_impl adds it
// before training.
SurrogateSettings settings_from(const record::Record& config) {
    return SurrogateSettings{
        .model_type = parse_model_type(config.get_string("model_type")),
        .test_fraction = config.get_double("test_fraction"),
        .random_seed = config.get_int("random_seed"),
        .normalize = config.get_bool("normalize"),
    };
}

// An empty list is passed on as it is; the choice of default targets is not made here. value_to
// throws when an element is not a string.
std::vector<std::string> targets_from(const record::Record& config) {
    return bj::value_to<std::vector<std::string>>(config.get("targets"));
}

// What the pool work hands back in one piece: the model and the time it took, measured on the pool
// thread.
struct Trained {
    std::shared_ptr<SurrogateModel> model;
    double seconds = 0.0;
};

// The node has no model member of its own. A run returns the model as the `model` output, and both
// routes read it back from the node's outputs through trained_model(), so they answer from the
// same object that downstream nodes receive.
class SurrogateModelNode : public WorkflowNode {
  public:
    OMBREL_NODE_CLASS(SurrogateModelNode)
    using WorkflowNode::WorkflowNode;

    Schema get_input_schema() const override { return {{"dataset", dataset_type()}}; }
    // The `model` output is typed by the same class info that trained_model() compares against.
    Schema get_output_schema() const override {
        return {{"model", TypeDescriptor::named(SurrogateModel::static_class_info())},
                {"metrics", dict_of(str_type(), dict_type())}};
    }

    // Each handler_name here is looked up by find_operation, so a new route needs an entry in both
    // places. info takes no body and therefore has no request model.
    static std::vector<NodeEndpointDefinition> get_custom_endpoints() {
        return {
            {.path = "predict",
             .method = "POST",
             .handler_name = "predict",
             .response_model = predict_response_type(),
             .request_model = predict_request_type(),
             .summary = "Predict the targets at new points",
             .description = "Predictions of the node's trained model, one row per point; "
                            "variances for KRG models. Fails when the node has not been run.",
             .tags = {}},
            {.path = "info",
             .method = "GET",
             .handler_name = "info",
             .response_model = surrogate_info_type(),
             .request_model = nullptr,
             .summary = "Describe the trained model",
             .description = "Model type, variables, targets, training size and test metrics.",
             .tags = {}},
        };
    }

    // Maps a route's handler name to the member coroutine that serves it; names not known here go
    // to the base class. The lambdas capture nothing and get the node as an argument, so an
    // operation does not tie itself to the node that returned it.
    std::optional<NodeOperation> find_operation(std::string_view handler_name) override {
        if (handler_name == "predict")
            return NodeOperation{.is_async = true,
                                 .takes_workflow = false,
                                 .call = [](WorkflowNode& node, const record::Record* body,
                                            workflow::WorkflowGraph*) -> awaitable<bj::value> {
                                     // The cast is valid only for a SurrogateModelNode, so the
                                     // operation must be called with a node of this class. An
                                     // awaitable starts only when it is awaited, so node and body
                                     // have to stay alive until then.
                                     return static_cast<SurrogateModelNode&>(node).predict(body);
                                 }};
        if (handler_name == "info")
            return NodeOperation{.is_async = false,
                                 .takes_workflow = false,
                                 .call = [](WorkflowNode& node, const record::Record*,
                                            workflow::WorkflowGraph*) -> awaitable<bj::value> {
                                     return static_cast<SurrogateModelNode&>(node).info();
                                 }};
        return WorkflowNode::find_operation(handler_name);
    }

    // Everything that depends on the node, its inputs and its configuration is read before the
    // co_await. The pool thread works on captured values alone, and the outputs are assembled
    // after the coroutine resumes.
    awaitable<OutputMap> execute_impl(const InputValues& inputs) override {
        const Value* input = inputs.find("dataset");
        if (!input) throw ValueError("Missing required input: dataset");
        // Nodes never change their inputs, so the pool thread may read the data set directly.
        std::shared_ptr<const models::DataSet> dataset = input->as_dataset();
        // Named before the co_await (see compute_pool.hpp).
        SurrogateSettings settings = settings_from(config);
        // The search's restarts spread over the pool from the pool thread that trains.
        settings.pool = &async::compute_pool();
        // Captured by value: the shared pointer keeps the data set alive for as long as the work
        // runs, and the targets are read from the configuration here instead of on the pool
        // thread.
        auto work = [dataset, targets = targets_from(config), settings] {
            // The clock starts inside the work, so the time covers extracting the training data
            // and fitting, but not the wait for a free pool thread. steady_clock is unaffected by
            // changes to the system time.
            const auto start = std::chrono::steady_clock::now();
            Trained t;
            t.model = train_surrogate(extract_training_data(*dataset, targets), settings);
            t.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return t;
        };
        Trained trained = co_await async::run_on_compute_pool(std::move(work));

        const SurrogateModel& model = *trained.model;
        OutputMap out;
        // Value gets its own copy of the shared pointer, so the `model` reference stays valid for
        // the metadata here and for the metrics below.
        out.insert_or_assign("model", NodeOutput{.data = Value(trained.model),
                                                 .metadata = make_surrogate_metadata(
                                                     to_string(model.model_type()), model.n_train(),
                                                     trained.seconds)});
        out.insert_or_assign("metrics", NodeOutput{.data = from_json(model.metrics_json())});
        co_return out;
    }

  private:
    // The model of the last successful run (or cache hit): what the routes answer from.
    std::shared_ptr<const SurrogateModel> trained_model() const {
        // outputs is null or lacks the entry until a run has stored one. Comparing class info by
        // address accepts exactly SurrogateModel, not a derived class, and this check is what
        // makes the static cast below valid.
        const NodeOutput* out = outputs ? outputs->find("model") : nullptr;
        if (!out || !out->data.is_object() ||
            &out->data.as_object()->class_info() != &SurrogateModel::static_class_info())
            throw ValueError("The surrogate model has not been trained yet: run the node first");
        return std::static_pointer_cast<const SurrogateModel>(out->data.as_object());
    }

    // Checks the body, the model and the points before any work is queued, so an error there
    // surfaces without using the pool. Neither the node nor the body is touched after the
    // co_await.
    awaitable<bj::value> predict(const record::Record* body) {
        if (!body) throw ValueError("predict needs a request body with 'points'");
        // Holding a shared pointer keeps this model alive through the co_await, even if a new run
        // replaces the node's outputs meanwhile; the answer then comes from the model the points
        // were converted for.
        std::shared_ptr<const SurrogateModel> model = trained_model();
        models::Matrix points = points_matrix(body->get("points").as_array(), *model);
        // The points are split over the pool from the pool thread that answers.
        auto work = [model, points = std::move(points)] {
            return predict_answer(*model, points, &async::compute_pool());
        };
        bj::object answer = co_await async::run_on_compute_pool(std::move(work));
        co_return answer;
    }

    // Runs without a hop to the pool. The temporary shared pointer lives to the end of the
    // expression, so the model outlasts the call to info_json().
    awaitable<bj::value> info() const { co_return trained_model()->info_json(); }
};

}  // namespace
}  // namespace ombrel::nodes::smt_surrogate

// The node class sits in an unnamed namespace and can be named only in this source file, so it has
// to be registered here. The names are fully qualified because the macro stands outside the
// namespaces.
OMBREL_PLUGIN(
    ombrel::nodes::plugin::node_class<ombrel::nodes::smt_surrogate::SurrogateModelNode>(),
    ombrel::nodes::plugin::config_type(ombrel::nodes::smt_surrogate::surrogate_config()),
    ombrel::nodes::plugin::other_class(
        ombrel::nodes::smt_surrogate::SurrogateModel::static_class_info()),
    ombrel::nodes::plugin::other_class(ombrel::nodes::smt_surrogate::surrogate_metadata_type()))
