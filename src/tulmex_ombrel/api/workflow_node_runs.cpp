#include "tulmex_ombrel/api/workflow_node_runs.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/json/text.hpp"
#include "platform/support/clock.hpp"
#include "tulmex_ombrel/api/output_data.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"
#include "tulmex_ombrel/api/workflow_lookup.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::api::node_runs {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::HttpError;
using http::Request;
using http::Response;

namespace {

void append_string(std::string& out, std::string_view s) {
    json::append_string(out, s, false);
}

// "created_at":..,"has_data":..,"data":..  of one output, without braces.
void append_output_members(std::string& out, const nodes::NodeOutput& output) {
    out += R"("created_at":)";
    append_string(out, iso_text(output.created_at));
    out += R"(,"has_data":)";
    out += output.data.is_null() ? "false" : "true";
    out += R"(,"data":)";
    append_output_data(out, output.data);
}

}  // namespace

asio::awaitable<Response> execute_node(Services& services, Request& req) {
    const std::string& workflow_id = req.path_param("workflow_id");
    const std::string& node_id = req.path_param("node_id");
    auto node = require_node(*co_await services.engine.require_workflow(workflow_id), node_id);
    const nodes::OutputsPtr outputs = co_await services.engine.execute_node(workflow_id, node_id);
    // Another run of the same node may have failed it while this one was suspended.
    if (node->status == nodes::NodeStatus::FAILED)
        throw HttpError(500,
                        "Node execution failed: " + node->error_message.value_or("Unknown error"));
    bj::object produced;
    for (const auto& [key, output] : *outputs)
        produced[key] = bj::object{{"has_data", !output.data.is_null()},
                                   {"created_at", iso_text(output.created_at)}};
    bj::object report;
    report["node_id"] = node->node_id;
    report["status"] = nodes::to_string(node->status);
    report["execution_time"] = node->execution_time ? bj::value(*node->execution_time) : nullptr;
    report["outputs"] = std::move(produced);
    report["message"] = "Node executed successfully";
    co_return http::json_response(200, report);
}

asio::awaitable<Response> get_node_outputs(Services& services, Request& req) {
    const std::string& workflow_id = req.path_param("workflow_id");
    const std::string& node_id = req.path_param("node_id");
    auto node = require_node(*co_await services.engine.require_workflow(workflow_id), node_id);
    if (node->outputs->empty() && node->config.get_bool("auto_execute"))
        co_await services.engine.execute_node(workflow_id, node_id);
    // Held here: a run elsewhere may replace the node's map while this answer is written.
    const nodes::OutputsPtr outputs = node->outputs;
    if (outputs->empty())
        throw HttpError(404,
                        "Node '" + node_id +
                            "' has no outputs. Execute the node first or enable auto_execute.");

    std::string text = R"({"node_id":)";
    append_string(text, node->node_id);
    const auto output_key = req.optional_string("output_key");
    if (output_key && !output_key->empty()) {
        const nodes::NodeOutput* output = outputs->find(*output_key);
        if (!output)
            throw HttpError(404, "Output key '" + *output_key + "' not found in node outputs");
        text += R"(,"output_key":)";
        append_string(text, *output_key);
        text += ',';
        append_output_members(text, *output);
        text += '}';
    } else {
        text += R"(,"outputs":{)";
        bool first = true;
        for (const auto& [key, output] : *outputs) {
            if (!first) text += ',';
            first = false;
            append_string(text, key);
            text += ":{";
            append_output_members(text, output);
            text += '}';
        }
        text += "}}";
    }
    co_return http::text_response(200, std::move(text), std::string(http::JSON_MEDIA_TYPE));
}

asio::awaitable<Response> get_node_cache_info(Services& services, Request& req) {
    auto workflow = co_await services.engine.require_workflow(req.path_param("workflow_id"));
    auto node = require_node(*workflow, req.path_param("node_id"));
    const bool enabled = node->config.get_bool("cache_enabled");
    bj::array keys;
    if (enabled)
        for (const auto& [key, entry] : node->cache) keys.emplace_back(key);
    bj::object report;
    report["node_id"] = node->node_id;
    report["cache_enabled"] = enabled;
    report["cache_size"] = static_cast<std::int64_t>(node->cache.size());
    report["cache_keys"] = std::move(keys);
    report["last_execution_cached"] = node->status == nodes::NodeStatus::CACHED;
    co_return http::json_response(200, report);
}

asio::awaitable<Response> clear_node_cache(Services& services, Request& req) {
    co_await services.engine.clear_node_cache(req.path_param("workflow_id"),
                                              req.path_param("node_id"));
    co_return http::empty_response(204);
}

}  // namespace ombrel::api::node_runs
