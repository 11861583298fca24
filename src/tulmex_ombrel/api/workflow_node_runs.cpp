// The single-node run, outputs and cache handlers of the node group.
#include "tulmex_ombrel/api/workflow_node_runs.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/json/text.hpp"
#include "platform/support/clock.hpp"
#include "tulmex_ombrel/api/answer_text.hpp"
#include "tulmex_ombrel/api/node_answers.hpp"
#include "tulmex_ombrel/api/output_data.hpp"
#include "tulmex_ombrel/api/render_cache.hpp"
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

// Writes an answer of `type` member by member in field order: `write(name, answer)` appends the
// JSON text of the named member's value and answers false for a name it does not know, which
// is a fault (the record and the writer disagree). The outputs answer is written this way so
// that a large data set never becomes a JSON document first: its rows are rendered in blocks
// as the answer is sent (AnswerText).
template <class Write>
void append_record(AnswerText& answer, const record::RecordType& type, Write write) {
    // The braces and commas are written by hand here, so a writer appends only the value. For
    // fields a and b the text grows as {"a":1,"b":2}, in the order the record type lists them.
    answer.append("{");
    bool first = true;
    for (const record::Field& field : type.fields()) {
        // The comma goes in front of each name but the first, which leaves none trailing, and a
        // record type without fields gives {}.
        std::string name = first ? "" : ",";
        first = false;
        json::append_string(name, field.name, false);
        name += ':';
        answer.append(name);
        // The name and colon are already in the text when the writer answers false. The throw
        // abandons the half-built answer, since get_node_outputs asks for the response only after
        // its last append.
        if (!write(field.name, answer))
            throw ValueError(type.name() + " has a member '" + field.name + "' nothing writes");
    }
    answer.append("}");
}

// Builds the quoted text in a local string first, because json::append_string writes into a
// std::string and not into an AnswerText.
void append_string(AnswerText& answer, std::string_view s) {
    std::string text;
    json::append_string(text, s, false);
    answer.append(text);
}

// Where the data text of one output is kept: per output key, while the node holds `outputs`.
struct OutputPlace {
    // The members are references, so a place may be used only while the caller's locals and
    // request live. get_node_outputs keeps them all in its own frame until the answer is written.
    RenderCache& renders;
    const std::string& workflow_id;
    const nodes::WorkflowNode& node;
    const nodes::OutputsPtr& outputs;
};

// The members of one output that NodeOutputEntry and NodeOutputResponse share.
bool append_output_member(const std::string& name, AnswerText& answer, const OutputPlace& place,
                          const std::string& key, const nodes::NodeOutput& output) {
    // has_data and data are decided separately: an output whose data is null answers has_data
    // false and still gets its data member. Returning false for other names lets the caller's
    // append_record report the mismatch.
    if (name == "created_at")
        append_string(answer, iso_text(output.created_at));
    else if (name == "has_data")
        answer.append(output.data.is_null() ? "false" : "true");
    else if (name == "data")
        append_output_data(answer, output.data,
                           KeepAs{.cache = &place.renders,
                                  .key = {place.workflow_id, place.node.node_id, key},
                                  .source = place.outputs});
    else
        return false;
    return true;
}

}  // namespace

// Looks the node up, drops its kept texts, runs it, and reports on the outputs the run handed
// back. The data itself is left out of the report; get_node_outputs serves it.
asio::awaitable<Response> execute_node(Services& services, Request& req) {
    const std::string& workflow_id = req.path_param("workflow_id");
    const std::string& node_id = req.path_param("node_id");
    auto node = require_node(*co_await services.engine.require_workflow(workflow_id), node_id);
    // Dropped before the run and not after it, so that the texts are gone even when the run
    // throws.
    services.renders.forget_node(workflow_id, node_id);
    // The map is held by its own pointer, so the loop below reads this run's outputs even if the
    // node is given another map meanwhile.
    const nodes::OutputsPtr outputs = co_await services.engine.execute_node(workflow_id, node_id);
    // Another run of the same node may have failed it while this one was suspended.
    if (node->status == nodes::NodeStatus::FAILED)
        throw HttpError(500,
                        "Node execution failed: " + node->error_message.value_or("Unknown error"));
    // One summary per output key. An output named "output" with null data becomes {"output":
    // {"has_data": false, "created_at": ...}}.
    bj::object produced;
    for (const auto& [key, output] : *outputs)
        produced[key] = node_output_summary_record()->arrange(
            {{"has_data", !output.data.is_null()}, {"created_at", iso_text(output.created_at)}});
    // Status and time are read from the node, not from the returned outputs. A node that holds no
    // execution time answers null for it.
    co_return http::json_response(
        200,
        node_execution_report_record()->arrange(
            {{"node_id", node->node_id},
             {"status", nodes::to_string(node->status)},
             {"execution_time", node->execution_time ? bj::value(*node->execution_time) : nullptr},
             {"outputs", std::move(produced)},
             {"message", "Node executed successfully"}}));
}

// Settles which outputs to answer from, running the node if allowed, then writes either one output
// or all of them through the same member writer.
asio::awaitable<Response> get_node_outputs(Services& services, Request& req,
                                           const NodeAnswerRecords& records) {
    const std::string& workflow_id = req.path_param("workflow_id");
    const std::string& node_id = req.path_param("node_id");
    auto node = require_node(*co_await services.engine.require_workflow(workflow_id), node_id);
    // A node that has outputs is answered from them even with auto_execute on. The pointer is
    // followed without a null test, so a node without outputs must hold an empty map, not a null
    // pointer.
    if (node->outputs->empty() && node->config.get_bool("auto_execute"))
        co_await services.engine.execute_node(workflow_id, node_id);
    // Held here: a run elsewhere may replace the node's map while this answer is written.
    const nodes::OutputsPtr outputs = node->outputs;
    // Also reached after an automatic run that left the node's map empty.
    if (outputs->empty())
        throw HttpError(404,
                        "Node '" + node_id +
                            "' has no outputs. Execute the node first or enable auto_execute.");

    const OutputPlace place{services.renders, workflow_id, *node, outputs};
    AnswerText answer;
    const auto output_key = req.optional_string("output_key");
    // An empty ?output_key= counts as not given and yields the answer with all outputs.
    if (output_key && !output_key->empty()) {
        // Points into the map, which the local outputs pointer keeps alive while the answer is
        // written.
        const nodes::NodeOutput* output = outputs->find(*output_key);
        if (!output)
            throw HttpError(404, "Output key '" + *output_key + "' not found in node outputs");
        append_record(answer, *records.output, [&](const std::string& name, AnswerText& out) {
            if (name == "node_id")
                append_string(out, node->node_id);
            else if (name == "output_key")
                append_string(out, *output_key);
            else
                return append_output_member(name, out, place, *output_key, *output);
            return true;
        });
    } else {
        // Nests three levels: the answer record, the object of outputs, and one entry record per
        // output, as in {"node_id":"n1","outputs":{"a":{...},"b":{...}}}.
        append_record(answer, *records.outputs, [&](const std::string& name, AnswerText& out) {
            if (name == "node_id") {
                append_string(out, node->node_id);
                return true;
            }
            if (name != "outputs") return false;
            out.append("{");
            bool first = true;
            // The keys come from the node's data and are no record fields, so append_record cannot
            // write this level and the commas are handled again here.
            for (const auto& [key, output] : *outputs) {
                std::string entry = first ? "" : ",";
                first = false;
                json::append_string(entry, key, false);
                entry += ':';
                out.append(entry);
                append_record(out, *records.output_entry,
                              [&](const std::string& member, AnswerText& o) {
                                  return append_output_member(member, o, place, key, output);
                              });
            }
            out.append("}");
            return true;
        });
    }
    co_return std::move(answer).response();
}

asio::awaitable<Response> get_node_cache_info(Services& services, Request& req) {
    auto workflow = co_await services.engine.require_workflow(req.path_param("workflow_id"));
    auto node = require_node(*workflow, req.path_param("node_id"));
    const bool enabled = node->config.get_bool("cache_enabled");
    bj::array keys;
    // Keys are listed only while caching is on, but cache_size below counts the entries either
    // way: three entries with caching off report size 3 and an empty list.
    if (enabled)
        for (const auto& [key, entry] : node->cache) keys.emplace_back(key);
    co_return http::json_response(
        200, node_cache_info_record()->arrange(
                 {{"node_id", node->node_id},
                  {"cache_enabled", enabled},
                  {"cache_size", static_cast<std::int64_t>(node->cache.size())},
                  {"cache_keys", std::move(keys)},
                  {"last_execution_cached", node->status == nodes::NodeStatus::CACHED}}));
}

// Clears two stores: the rendered texts kept for the API and the node's own cache in the engine.
// No lookup comes first; judging the ids is left to the engine call.
asio::awaitable<Response> clear_node_cache(Services& services, Request& req) {
    services.renders.forget_node(req.path_param("workflow_id"), req.path_param("node_id"));
    co_await services.engine.clear_node_cache(req.path_param("workflow_id"),
                                              req.path_param("node_id"));
    co_return http::empty_response(204);
}

}  // namespace ombrel::api::node_runs
