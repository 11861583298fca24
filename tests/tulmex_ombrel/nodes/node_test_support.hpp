#pragma once
// Shared pieces of the node framework tests: a configurable node class, data sets, and a way to
// run a coroutine to its end.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/record/record.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::nodes::testing {

namespace asio = boost::asio;

// The configuration of ExampleNode: NodeConfig plus one number.
inline const record::RecordTypePtr& threshold_config() {
    static const auto type = derive_config_type(
        {.name = "ThresholdConfig",
         .fields = {{.name = "threshold", .type = record::number_t(), .default_value = 0.5}}});
    return type;
}

inline record::Record make_config(const record::RecordTypePtr& type, boost::json::object values) {
    return type->validate(values);
}

// A node whose schemas and step the test sets; it counts the calls of its step.
class ExampleNode : public WorkflowNode {
  public:
    static const ClassInfo& static_class_info() {
        static const ClassInfo info("ExampleNode", {&WorkflowNode::base_class_info()});
        return info;
    }
    const ClassInfo& class_info() const override { return static_class_info(); }

    ExampleNode(std::string id, record::Record config,
                std::optional<std::string> workflow = std::nullopt)
        : WorkflowNode(std::move(id), std::move(config), std::move(workflow)) {}

    asio::awaitable<OutputMap> execute_impl(const InputValues& values) override {
        ++calls;
        if (fail_with) throw ValueError(*fail_with);
        OutputMap out;
        const Value* in = values.find("dataset");
        out.insert_or_assign("output", NodeOutput{.data = in ? *in : Value(calls)});
        co_return out;
    }
    Schema get_input_schema() const override { return inputs_schema; }
    Schema get_output_schema() const override { return {{"output", Any()}}; }

    Schema inputs_schema{{"dataset", dataset_type()}};
    std::optional<std::string> fail_with;
    int calls = 0;
};

// An ExampleNode "node_1" with the given configuration of `type`.
inline std::unique_ptr<ExampleNode> example(
    boost::json::object config = {{"name", "n"}},
    const record::RecordTypePtr& type = threshold_config()) {
    return std::make_unique<ExampleNode>("node_1", make_config(type, std::move(config)));
}

// Runs `task` until the loop has no work left; gives its result or rethrows its error.
template <class T>
T run(asio::awaitable<T> task) {
    asio::io_context io;
    std::optional<T> result;
    std::exception_ptr error;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result.emplace(std::move(value));
    });
    io.run();
    if (error) std::rethrow_exception(error);
    if (!result) throw std::logic_error("task did not finish");
    return std::move(*result);
}

// A data set named `name` with column ids [0, 1] and the given rows of (id, value).
inline std::shared_ptr<models::DataSet> pool(const std::string& name,
                                             std::initializer_list<std::pair<double, double>> rows,
                                             std::optional<std::string> description = {}) {
    auto registry = std::make_shared<models::ParameterRegistry>();
    registry->add_parameter("x", models::ParameterType::DESIGN_VARIABLE);
    models::Matrix data(static_cast<Eigen::Index>(rows.size()), 2);
    Eigen::Index r = 0;
    for (auto [id, x] : rows) {
        data(r, 0) = id;
        data(r, 1) = x;
        ++r;
    }
    return std::make_shared<models::DataSet>(name, std::move(data), std::vector<std::int64_t>{0, 1},
                                             registry, std::move(description));
}

}  // namespace ombrel::nodes::testing
