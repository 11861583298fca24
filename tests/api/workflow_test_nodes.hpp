/*
 * Supplies node classes, their configuration types and sample values, so that the workflow API can
 * be tested without real computations. A node's execute_impl first awaits step_prelude, which may
 * wait or throw as the configuration says, and only then computes its output.
 * register_workflow_test_types ties each class to a configuration and a display name in the
 * process-wide registry, where the order counts, as the type of a node is found by the first
 * match. The nodes share one piece of state, the last value emitted, which a mutex guards.
 */
#pragma once
// Small node types for the workflow API tests, registered into the process registry:
//   test_source       no inputs; "output" float = config value (optionally late or failing)
//   test_pass         "dataset" float -> "output" float = input + increment
//   test_pass_plus    a class derived from test_pass's, registered after it
//   test_collect      "items" list[float] -> "output" float = sum
//   test_emitter      no inputs; "output" Any chosen by config kind, "extra" int 7
//   test_cache_keeper a source whose own clear_cache keeps the newest cache entry
//   test_ephemeral    a source the tests unregister to make nodes of no known type
//   smt_surrogate, test_surrogate_variant (derived): the surrogate listing
#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/models/parameter_registry.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"

namespace ombrel::api::testing {

namespace asio = boost::asio;
namespace bj = boost::json;
using nodes::InputValues;
using nodes::NodeOutput;
using nodes::OutputMap;
using nodes::Schema;
using nodes::Value;

// The default makes the field optional in a request: a body that leaves it out gets this value.
inline record::Field number_field(std::string name, double default_value) {
    return {.name = std::move(name), .type = record::number_t(), .default_value = default_value};
}

// Fields every test type has: a pause before the step and a failure of the step.
inline std::vector<record::Field> step_fields(std::vector<record::Field> own) {
    // Appended after the type's own fields, so a source's configuration reads value, delay_ms,
    // fail_message.
    own.push_back({.name = "delay_ms", .type = record::integer_t(), .default_value = 0});
    own.push_back({.name = "fail_message",
                   .type = record::optional(record::string_t()),
                   .default_value = nullptr});
    return own;
}

// Waits first and fails second, so a node with both set fails only after its delay. The record is
// taken by reference across the wait, so it must outlive it; the nodes pass their own config and
// await at once.
inline asio::awaitable<void> step_prelude(const record::Record& config) {
    // Zero, the default, starts no timer, and neither does a negative number.
    if (auto ms = config.get_int("delay_ms"); ms > 0) {
        // The timer runs on the coroutine's own executor, so the wait suspends this step and
        // leaves the thread free for other work.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
        co_await timer.async_wait(asio::use_awaitable);
    }
    // A null message, the default, means no failure. The exception leaves through the caller's
    // co_await, so the node's own computation is not reached.
    if (auto message = config.get_optional_string("fail_message")) throw ValueError(*message);
}

// The key has to be the name the output schemas declare, "output".
inline OutputMap single_output(Value v) {
    OutputMap out;
    out.insert_or_assign("output", NodeOutput{.data = std::move(v), .metadata = std::nullopt});
    return out;
}

// Built on the first call and then shared: each caller gets the same type, and the reference stays
// valid for the rest of the process. derive_config_type puts the base fields, such as name and
// cache_enabled, before those given here.
inline const record::RecordTypePtr& source_config() {
    static const auto t = nodes::derive_config_type(
        {.name = "TestSourceConfig", .fields = step_fields({number_field("value", 1.0)})});
    return t;
}

// Turns its configuration into an output and ignores its inputs. Several classes below inherit
// this code, so a change here changes them too.
class SourceNode : public nodes::WorkflowNode {
  public:
    OMBREL_NODE_CLASS(TestSourceNode)
    using WorkflowNode::WorkflowNode;
    Schema get_input_schema() const override { return {}; }
    Schema get_output_schema() const override { return {{"output", nodes::float_type()}}; }
    asio::awaitable<OutputMap> execute_impl(const InputValues&) override {
        co_await step_prelude(config);
        co_return single_output(config.get_double("value"));
    }
};

inline const record::RecordTypePtr& pass_config() {
    static const auto t = nodes::derive_config_type(
        {.name = "TestPassConfig", .fields = step_fields({number_field("increment", 1.0)})});
    return t;
}

// Adds the increment to its input: 3.0 with the default increment of 1.0 gives 4.0.
class PassNode : public nodes::WorkflowNode {
  public:
    OMBREL_NODE_CLASS(TestPassNode)
    using WorkflowNode::WorkflowNode;
    Schema get_input_schema() const override { return {{"dataset", nodes::float_type()}}; }
    Schema get_output_schema() const override { return {{"output", nodes::float_type()}}; }
    asio::awaitable<OutputMap> execute_impl(const InputValues& inputs) override {
        co_await step_prelude(config);
        co_return single_output(inputs.at("dataset").as_float() + config.get_double("increment"));
    }
};

// Repeats increment because the inherited execute_impl reads it. factor is not used in a
// computation; it only makes this configuration differ from that of the pass node.
inline const record::RecordTypePtr& pass_plus_config() {
    static const auto t = nodes::derive_config_type(
        {.name = "TestPassPlusConfig",
         .fields = step_fields({number_field("increment", 1.0), number_field("factor", 2.0)})});
    return t;
}

// Behaves just like its base. The macro names PassNode as the parent, which is what lets a node of
// this class match test_pass as well.
class PassPlusNode : public PassNode {
  public:
    OMBREL_NODE_SUBCLASS(TestPassPlusNode, PassNode)
    using PassNode::PassNode;
};

class CollectNode : public nodes::WorkflowNode {
  public:
    OMBREL_NODE_CLASS(TestCollectNode)
    using WorkflowNode::WorkflowNode;
    Schema get_input_schema() const override {
        return {{"items", nodes::list_of(nodes::float_type())}};
    }
    Schema get_output_schema() const override { return {{"output", nodes::float_type()}}; }
    asio::awaitable<OutputMap> execute_impl(const InputValues& inputs) override {
        co_await step_prelude(config);
        // An empty list gives 0; 1.0 and 2.5 give 3.5.
        double sum = 0;
        for (const Value& v : inputs.at("items").as_list()) sum += v.as_float();
        co_return single_output(sum);
    }
};

// A plug-in value class; `with_record` decides whether answers can carry it.
class Gadget : public nodes::PluginObject {
  public:
    explicit Gadget(bool with_record) : with_record_(with_record) {}
    // A function-local static gives the class one ClassInfo for the whole process, which both this
    // function and class_info return.
    static const ClassInfo& static_class_info() {
        static const ClassInfo info("Gadget");
        return info;
    }
    const ClassInfo& class_info() const override { return static_class_info(); }
    std::string text_form() const override { return "Gadget()"; }
    std::optional<bj::value> to_json() const override {
        // No value here means the object has no JSON form, which is different from a form that is
        // null.
        if (!with_record_) return std::nullopt;
        return bj::object{{"gadget", true}};
    }

  private:
    bool with_record_;
};

// A data set of `rows` designs: column 0 the ids 1..rows, then one column per parameter.
// `non_finite` puts a missing value (NaN) into the last row's first parameter and +inf / -inf
// into the first row's first two.
inline std::shared_ptr<models::DataSet> sample_dataset(std::int64_t rows, std::int64_t params,
                                                       bool non_finite = false) {
    auto registry = std::make_shared<models::ParameterRegistry>();
    // Holds one id for each matrix column, in column order. The 0 stands for the column of design
    // ids, and the parameters' ids follow as the registry hands them out.
    std::vector<std::int64_t> ids{0};
    for (std::int64_t p = 0; p < params; ++p)
        ids.push_back(registry->add_parameter(
            fmt::format("p{}", p),
            p == 0 ? models::ParameterType::EVALUATION : models::ParameterType::DESIGN_VARIABLE,
            {.lower_bound = 0.0, .upper_bound = 10.0}));
    // One column more than there are parameters, for the design ids.
    models::Matrix m(rows, params + 1);
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
        m(r, 0) = static_cast<double>(r + 1);
        // Multiples of 0.25 are exact in binary, so they can be compared without rounding: row 0,
        // column 1 holds 0.25 and row 2, column 2 holds 1.0.
        for (Eigen::Index c = 1; c < m.cols(); ++c) m(r, c) = 0.25 * static_cast<double>(r + c);
    }
    // The writes below need a row and the columns 1 and 2; a smaller data set stays finite even
    // when the flag is set.
    if (non_finite && rows > 0 && params > 1) {
        // Written before the infinities on purpose of order: with a single row both meet in cell
        // (0, 1), and the infinity replaces the NaN.
        m(rows - 1, 1) = std::numeric_limits<double>::quiet_NaN();
        m(0, 1) = std::numeric_limits<double>::infinity();
        m(0, 2) = -std::numeric_limits<double>::infinity();
    }
    return std::make_shared<models::DataSet>("sample", std::move(m), std::move(ids), registry,
                                             "for the outputs answer");
}

// The default kind is "number", so an emitter without settings gives 2.5.
inline const record::RecordTypePtr& emitter_config() {
    static const auto t = nodes::derive_config_type(
        {.name = "TestEmitterConfig",
         .fields = step_fields(
             {{.name = "kind", .type = record::string_t(), .default_value = "number"}})});
    return t;
}

// Emits the value its `kind` names; the last value made is kept for the tests to compare with.
class EmitterNode : public nodes::WorkflowNode {
  public:
    OMBREL_NODE_CLASS(TestEmitterNode)
    using WorkflowNode::WorkflowNode;
    Schema get_input_schema() const override { return {}; }
    Schema get_output_schema() const override {
        return {{"output", nodes::Any()}, {"extra", nodes::int_type()}};
    }
    asio::awaitable<OutputMap> execute_impl(const InputValues&) override {
        co_await step_prelude(config);
        // Made before the lock is taken. An unknown kind throws here, so the value kept from an
        // earlier run stays as it was.
        Value v = make(config.get_string("kind"));
        {
            // The step and the test that calls last_emitted may run on different threads, so both
            // hold the lock while they touch the value.
            std::lock_guard lock(last_mutex());
            last() = v;
        }
        OutputMap out;
        out.insert_or_assign("output", NodeOutput{.data = v, .metadata = std::nullopt});
        out.insert_or_assign("extra", NodeOutput{.data = Value(7), .metadata = std::nullopt});
        co_return out;
    }
    // Returns a copy made under the lock. The value is shared by all emitters, so it belongs to
    // whichever ran last.
    static Value last_emitted() {
        std::lock_guard lock(last_mutex());
        return last();
    }

  private:
    // Each branch stands for a shape of value an answer must be able to carry or turn down. The
    // names are matched exactly, and one that is not listed throws.
    static Value make(const std::string& kind) {
        if (kind == "null") return Value();
        if (kind == "number") return Value(2.5);
        if (kind == "nan") return Value(std::numeric_limits<double>::quiet_NaN());
        if (kind == "infinity") return Value(std::numeric_limits<double>::infinity());
        // Has a two-byte UTF-8 character and quotation marks, which JSON must escape.
        if (kind == "text") return Value("h\xc3\xa9llo \"q\"");
        if (kind == "map")
            return Value(nodes::ValueMap{{"a", Value(1)},
                                         {"b", Value(nodes::ValueList{Value(true), Value("x")})}});
        if (kind == "dataset") return Value(sample_dataset(3, 2));
        if (kind == "dataset_non_finite") return Value(sample_dataset(3, 2, true));
        // Large enough to be streamed in blocks; the huge one outlasts the sockets' buffers.
        if (kind == "large_dataset") return Value(sample_dataset(5000, 20, true));
        // 100,000 rows of 21 columns make 2.1 million doubles, about 17 MB before they are written
        // as text.
        if (kind == "huge_dataset") return Value(sample_dataset(100'000, 20));
        // The shape comes first, then the values: 2 x 3 needs the six given.
        if (kind == "array") return Value(nodes::NumericArray({2, 3}, {1, 2, 3, 4, 5, 6.5}));
        if (kind == "array_nan")
            return Value(nodes::NumericArray({2}, {1, std::numeric_limits<double>::quiet_NaN()}));
        // An empty shape still holds one value, the scalar.
        if (kind == "scalar_array") return Value(nodes::NumericArray({}, {4.5}));
        // 2 x 0 makes no elements, so the list of values is empty while the shape is not.
        if (kind == "empty_array") return Value(nodes::NumericArray({2, 0}, {}));
        if (kind == "nested_dataset") return Value(nodes::ValueList{Value(sample_dataset(1, 1))});
        if (kind == "gadget") return Value(std::make_shared<Gadget>(false));
        if (kind == "gadget_record") return Value(std::make_shared<Gadget>(true));
        throw ValueError("no such kind: " + kind);
    }
    // A static inside a function is made on first use, so it is ready no matter which caller comes
    // first.
    static std::mutex& last_mutex() {
        static std::mutex m;
        return m;
    }
    // Returns a reference, so the caller must hold last_mutex for as long as it uses it.
    static Value& last() {
        static Value v;
        return v;
    }
};

class CacheKeeperNode : public SourceNode {
  public:
    OMBREL_NODE_CLASS(TestCacheKeeperNode)
    using SourceNode::SourceNode;
    // Its own clearing: everything but the newest entry goes.
    bool clear_cache() override {
        // Without this check the step back from end() below would be invalid.
        if (cache.empty()) return true;
        // A copy, not a reference, since clear() destroys the entry before it is put back. Of the
        // entries a, b and c, only c remains.
        auto newest = *(cache.end() - 1);
        cache.clear();
        cache.insert_or_assign(newest.first, newest.second);
        return true;
    }
};

// Adds nothing but an identity of its own. That is what counts: once test_ephemeral is
// unregistered, its nodes do not pass for test_source although they run the same code.
class EphemeralNode : public SourceNode {
  public:
    OMBREL_NODE_CLASS(TestEphemeralNode)
    using SourceNode::SourceNode;
};

class SurrogateNode : public SourceNode {
  public:
    OMBREL_NODE_CLASS(TestSurrogateNode)
    using SourceNode::SourceNode;
};

// Declared as a subclass of SurrogateNode, unlike that class itself, which inherits from
// SourceNode in C++ but is not declared as its subclass.
class SurrogateVariantNode : public SurrogateNode {
  public:
    OMBREL_NODE_SUBCLASS(TestSurrogateVariantNode, SurrogateNode)
    using SurrogateNode::SurrogateNode;
};

inline void register_type(const std::string& type, nodes::NodeClassPtr cls,
                          const record::RecordTypePtr& config, const std::string& display_name,
                          nodes::NodeGroup group = nodes::NodeGroup::PROCESSING) {
    auto& registry = nodes::get_node_registry();
    // A type already present is kept as it is, even if the other arguments differ. This lets the
    // registration be repeated to restore a missing type without touching the rest.
    if (registry.contains(type)) return;
    registry.register_node(type, std::move(cls), config,
                           nodes::NodeMetadata{.node_type = type,
                                               .name = display_name,
                                               .description = "A node type of the API tests",
                                               .group = group,
                                               .version = "1.0.0",
                                               .tags = {}});
}

// Registers every test type once; call before the server starts, or on its loop. (Node classes
// are told apart by their ClassInfo: the keeper, ephemeral and surrogate classes reuse the
// source's code but are not source classes.)
inline void register_workflow_test_types() {
    using nodes::plugin::node_class;
    // The source is the only type here in the input group; the types that name no group fall under
    // PROCESSING.
    register_type("test_source", node_class<SourceNode>().node_class, source_config(), "Source",
                  nodes::NodeGroup::INPUT);
    register_type("test_cache_keeper", node_class<CacheKeeperNode>().node_class, source_config(),
                  "Cache Keeper");
    register_type("test_ephemeral", node_class<EphemeralNode>().node_class, source_config(),
                  "Ephemeral");
    register_type("smt_surrogate", node_class<SurrogateNode>().node_class, source_config(),
                  "Surrogate", nodes::NodeGroup::SURROGATE);
    register_type("test_surrogate_variant", node_class<SurrogateVariantNode>().node_class,
                  source_config(), "Surrogate Variant", nodes::NodeGroup::SURROGATE);
    // Must stay before test_pass_plus: a node of the derived class matches both types and is
    // reported under the one registered first.
    register_type("test_pass", node_class<PassNode>().node_class, pass_config(), "Pass");
    register_type("test_pass_plus", node_class<PassPlusNode>().node_class, pass_plus_config(),
                  "Pass Plus");
    // Shares the source's configuration for its delay and failure fields; the value in it has no
    // effect on the sum.
    register_type("test_collect", node_class<CollectNode>().node_class, source_config(), "Collect");
    register_type("test_emitter", node_class<EmitterNode>().node_class, emitter_config(), "Emitter",
                  nodes::NodeGroup::OUTPUT);
}

}  // namespace ombrel::api::testing
