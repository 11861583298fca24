#pragma once
// Small node types for the workflow tests, and a way to run coroutines to their end.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/bounded_queue.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/events/event_manager.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/types.hpp"
#include "tulmex_ombrel/nodes/value.hpp"
#include "tulmex_ombrel/workflow/node_connection.hpp"

namespace ombrel::workflow::testing {

namespace asio = boost::asio;
using nodes::InputValues;
using nodes::OutputMap;
using nodes::Schema;
using nodes::Value;

// One configurable node type. By default a pass-through: a node with a "dataset" input hands
// its value on under "output"; a node with a list input "items" hands on the list; a node with
// no inputs gives its own id. It can fail in its step, suspend on a timer first, or fail when
// its schemas are asked for.
class TestNode : public nodes::WorkflowNode {
  public:
    struct Options {
        Schema inputs{};
        Schema outputs{};
        std::optional<std::string> fail_with{};
        std::chrono::milliseconds delay{0};
        bool input_schema_throws = false;
        bool output_schema_throws = false;
        bool cache_enabled = true;
    };

    TestNode(std::string id, Options options)
        : WorkflowNode(id, make_config(id, options.cache_enabled)), options_(std::move(options)) {}

    static const ClassInfo& static_class_info() {
        static const ClassInfo info("TestNode", {&WorkflowNode::base_class_info()});
        return info;
    }
    const ClassInfo& class_info() const override { return static_class_info(); }

    Schema get_input_schema() const override {
        if (options_.input_schema_throws) throw std::runtime_error("input schema broken");
        return options_.inputs;
    }
    Schema get_output_schema() const override {
        ++output_schema_calls;
        if (options_.output_schema_throws) throw std::runtime_error("output schema broken");
        return options_.outputs;
    }

    asio::awaitable<OutputMap> execute_impl(const InputValues& inputs) override {
        ++calls;
        received = inputs;
        if (options_.delay.count() > 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor, options_.delay);
            co_await timer.async_wait(asio::use_awaitable);
        }
        if (options_.fail_with) throw ValueError(*options_.fail_with);
        Value out(node_id);
        if (const Value* v = inputs.find("dataset")) out = *v;
        if (const Value* v = inputs.find("items")) out = *v;
        OutputMap result;
        result.insert_or_assign("output", nodes::NodeOutput{.data = out, .metadata = std::nullopt});
        co_return result;
    }

    Options& options() { return options_; }

    int calls = 0;
    mutable int output_schema_calls = 0;
    InputValues received;

  private:
    static record::Record make_config(const std::string& id, bool cache_enabled) {
        return nodes::node_config_type()->validate(
            boost::json::object{{"name", id}, {"cache_enabled", cache_enabled}});
    }
    Options options_;
};

// A source (no inputs), a pass-through of strings, and a collector of a list of strings.
// An edge into <to>'s input <input> (a data set by default).
inline NodeConnection edge(std::string from, std::string to, std::string input = "dataset") {
    return NodeConnection{.source_node_id = std::move(from),
                          .target_node_id = std::move(to),
                          .target_input_key = std::move(input)};
}

inline std::shared_ptr<TestNode> source_node(const std::string& id, TestNode::Options o = {}) {
    o.outputs = {{"output", nodes::str_type()}};
    return std::make_shared<TestNode>(id, std::move(o));
}
inline std::shared_ptr<TestNode> pass_node(const std::string& id, TestNode::Options o = {}) {
    o.inputs = {{"dataset", nodes::str_type()}};
    o.outputs = {{"output", nodes::str_type()}};
    return std::make_shared<TestNode>(id, std::move(o));
}
inline std::shared_ptr<TestNode> list_node(const std::string& id, TestNode::Options o = {}) {
    o.inputs = {{"items", nodes::list_of(nodes::str_type())}};
    o.outputs = {{"output", nodes::list_of(nodes::str_type())}};
    return std::make_shared<TestNode>(id, std::move(o));
}
inline std::shared_ptr<TestNode> typed_node(const std::string& id, Schema inputs, Schema outputs) {
    return std::make_shared<TestNode>(
        id, TestNode::Options{.inputs = std::move(inputs), .outputs = std::move(outputs)});
}

// Runs `task` on `io` until the loop has no work left (tasks it left running included) and
// gives its result or rethrows its error.
template <class T>
T run_all(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result.emplace(std::move(value));
    });
    io.run();
    io.restart();
    if (error) std::rethrow_exception(error);
    if (!result) throw std::logic_error("task did not finish");
    return std::move(*result);
}

inline void run_all(asio::io_context& io, asio::awaitable<void> task) {
    std::exception_ptr error;
    bool finished = false;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
        error = e;
        finished = true;
    });
    io.run();
    io.restart();
    if (error) std::rethrow_exception(error);
    if (!finished) throw std::logic_error("task did not finish");
}

// The error message of a task that must fail.
template <class T>
std::string failure_of(asio::io_context& io, asio::awaitable<T> task) {
    try {
        run_all(io, std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

// Everything in the queue as "<event type> <node id> <status>" or "<event type>" lines.
inline std::vector<std::string> drain(events::EventQueue& queue) {
    std::vector<std::string> out;
    while (auto e = queue.try_receive()) {
        const auto& event = **e;
        std::string line(events::to_string(event.event_type));
        if (const auto* id = event.data.if_contains("node_id")) {
            const std::string_view node = id->as_string();
            const std::string_view status = event.data.at("status").as_string();
            line.append(" ").append(node).append(" ").append(status);
        }
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace ombrel::workflow::testing
