// The engine's accessor and the answer fillings of the workflow route groups.
#include "tulmex_ombrel/api/workflow_dependencies.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value_from.hpp>
#include <cstdint>

#include "platform/support/clock.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/workflow/connection_validator.hpp"
#include "tulmex_ombrel/workflow/engine.hpp"
#include "tulmex_ombrel/workflow/graph.hpp"

namespace ombrel::api {

namespace bj = boost::json;

// Gives code outside the route groups the one process-wide engine, and fills the answers that the
// groups share. Each filling collects members from a graph, node, validation result or summary and
// passes them through its record's arrange, so that the members follow the record's fields. A
// field added to a record therefore needs its member here too.
workflow::ExecutionEngine& get_execution_engine() {
    return process_services().engine;
}

// The id comes from the caller, not from the graph. A missing description is sent as null rather
// than left out, and the sizes are cast because the JSON value takes a signed 64-bit integer.
bj::object workflow_response(const workflow::WorkflowGraph& workflow,
                             const std::string& workflow_id) {
    const auto& meta = workflow.metadata;
    return workflow_response_record()->arrange(
        {{"workflow_id", workflow_id},
         {"name", meta.name},
         {"description", meta.description ? bj::value(*meta.description) : bj::value()},
         {"tags", bj::value_from(meta.tags)},
         {"status", workflow::to_string(workflow.status)},
         {"created_at", iso_text(meta.created_at)},
         {"updated_at", iso_text(meta.updated_at)},
         {"node_count", static_cast<std::int64_t>(workflow.nodes.size())},
         {"connection_count", static_cast<std::int64_t>(workflow.connections.size())}});
}

// The caller supplies the type name. The name and cache flag are read from the config, which is
// also sent whole. The outputs pointer is dereferenced untested, so a node must have an outputs
// object even when it is empty.
bj::object node_response(const nodes::WorkflowNode& node, const std::string& node_type) {
    return node_response_record()->arrange(
        {{"node_id", node.node_id},
         {"node_type", node_type},
         {"name", node.config.get("name")},
         {"status", nodes::to_string(node.status)},
         {"error_message", node.error_message ? bj::value(*node.error_message) : bj::value()},
         {"execution_time", node.execution_time ? bj::value(*node.execution_time) : bj::value()},
         {"has_outputs", !node.outputs->empty()},
         {"cache_enabled", node.config.get_bool("cache_enabled")},
         {"config", node.config.to_json()}});
}

// Lists each issue under issues, and errors and warnings a second time under their own member. One
// error, one warning and one issue of another severity give 3 issues, 1 error and 1 warning. The
// verdict is not derived from these lists.
bj::object validation_response(const workflow::ConnectionValidationResult& result, bool is_valid) {
    bj::array issues, errors, warnings;
    for (const auto& issue : result.issues) {
        bj::object entry = validation_issue_response_record()->arrange(issue.to_json());
        // The entry is copied here and on the next line, and moved only afterwards; moving it
        // first would put an emptied object into these lists.
        if (issue.severity == workflow::ValidationSeverity::ERROR) errors.emplace_back(entry);
        if (issue.severity == workflow::ValidationSeverity::WARNING) warnings.emplace_back(entry);
        issues.emplace_back(std::move(entry));
    }
    return connection_validation_response_record()->arrange({{"is_valid", is_valid},
                                                             {"issues", std::move(issues)},
                                                             {"errors", std::move(errors)},
                                                             {"warnings", std::move(warnings)}});
}

bj::object execution_response(const bj::object& summary) {
    bj::object members;
    // Walks the record's fields rather than the summary's members, so whatever the record does not
    // name is dropped and a field absent from the summary is not invented here.
    for (const auto& field : execution_response_record()->fields())
        if (const bj::value* v = summary.if_contains(field.name)) members.emplace(field.name, *v);
    return execution_response_record()->arrange(std::move(members));
}

}  // namespace ombrel::api
