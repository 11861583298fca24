// The engine's accessor and the answer fillings of the workflow route groups.
#include "tulmex_ombrel/api/workflow_dependencies.hpp"

#include <boost/json/array.hpp>
#include <cstdint>

#include "platform/support/clock.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/workflow/connection_validator.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::api {

namespace bj = boost::json;

workflow::ExecutionEngine& get_execution_engine() {
    return process_services().engine;
}

bj::object workflow_response(const workflow::WorkflowGraph& workflow,
                             const std::string& workflow_id) {
    const auto& meta = workflow.metadata;
    bj::array tags;
    tags.reserve(meta.tags.size());
    for (const auto& tag : meta.tags) tags.emplace_back(tag);
    bj::object out;
    out.reserve(9);
    out.emplace("workflow_id", workflow_id);
    out.emplace("name", meta.name);
    out.emplace("description", meta.description ? bj::value(*meta.description) : bj::value());
    out.emplace("tags", std::move(tags));
    out.emplace("status", workflow::to_string(workflow.status));
    out.emplace("created_at", iso_text(meta.created_at));
    out.emplace("updated_at", iso_text(meta.updated_at));
    out.emplace("node_count", static_cast<std::int64_t>(workflow.nodes.size()));
    out.emplace("connection_count", static_cast<std::int64_t>(workflow.connections.size()));
    return out;
}

bj::object node_response(const nodes::WorkflowNode& node, const std::string& node_type) {
    bj::object out;
    out.reserve(9);
    out.emplace("node_id", node.node_id);
    out.emplace("node_type", node_type);
    out.emplace("name", node.config.get("name"));
    out.emplace("status", nodes::to_string(node.status));
    out.emplace("error_message", node.error_message ? bj::value(*node.error_message) : bj::value());
    out.emplace("execution_time",
                node.execution_time ? bj::value(*node.execution_time) : bj::value());
    out.emplace("has_outputs", !node.outputs->empty());
    out.emplace("cache_enabled", node.config.get_bool("cache_enabled"));
    out.emplace("config", node.config.to_json());
    return out;
}

bj::object validation_response(const workflow::ConnectionValidationResult& result, bool is_valid) {
    bj::array issues, errors, warnings;
    for (const auto& issue : result.issues) {
        bj::object entry = issue.to_json();
        if (issue.severity == workflow::ValidationSeverity::ERROR) errors.emplace_back(entry);
        if (issue.severity == workflow::ValidationSeverity::WARNING) warnings.emplace_back(entry);
        issues.emplace_back(std::move(entry));
    }
    bj::object out;
    out.reserve(4);
    out.emplace("is_valid", is_valid);
    out.emplace("issues", std::move(issues));
    out.emplace("errors", std::move(errors));
    out.emplace("warnings", std::move(warnings));
    return out;
}

bj::object execution_response(const bj::object& summary) {
    bj::object out;
    out.reserve(8);
    for (const auto& field : execution_response_record()->fields()) {
        const bj::value* v = summary.if_contains(field.name);
        out.emplace(field.name, v ? *v : bj::value());
    }
    return out;
}

}  // namespace ombrel::api
