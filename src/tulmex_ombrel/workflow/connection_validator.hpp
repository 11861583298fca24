#pragma once
// Validation of a proposed edge: each finding is an issue with a severity, a fixed code, a
// message and ordered details. An edge is valid when no issue is an error. Cycles are not
// checked here (the execution order finds them).
#include <boost/json/object.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/support/enum_names.hpp"
#include "platform/support/ordered_map.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/workflow/node_connection.hpp"
#include "tulmex_ombrel/workflow/schema_utils.hpp"

namespace ombrel::workflow {

enum class ValidationSeverity { ERROR, WARNING, INFO };
inline constexpr auto validation_severity_names = support::enum_names<ValidationSeverity>({
    {ValidationSeverity::ERROR, "error"},
    {ValidationSeverity::WARNING, "warning"},
    {ValidationSeverity::INFO, "info"},
});
inline std::string_view to_string(ValidationSeverity severity) {
    return validation_severity_names.name(severity);
}

struct ValidationIssue {
    ValidationSeverity severity;
    std::string code;
    std::string message;
    std::optional<boost::json::object> details{};  // members in the order fixed per code

    // {severity, code, message, details (null when absent)}
    boost::json::object to_json() const;
};

struct ConnectionValidationResult {
    bool is_valid = true;
    std::vector<ValidationIssue> issues{};  // in the order found

    // The issues of one severity, in issue order (copies: safe to keep past the result).
    std::vector<ValidationIssue> errors() const;
    std::vector<ValidationIssue> warnings() const;
};

// A thin front over the process-wide analyser.
class SchemaCompatibilityChecker {
  public:
    SchemaCompatibilityChecker() : schema_analyzer(get_schema_analyzer()) {}

    bool are_types_compatible(const TypeDescriptor& source, const TypeDescriptor& target) const {
        return schema_analyzer.are_types_compatible(source, target);
    }
    std::string get_type_name(const TypeDescriptor& type) const {
        return schema_analyzer.get_type_name(type);
    }
    double get_compatibility_score(const TypeDescriptor& source,
                                   const TypeDescriptor& target) const {
        return schema_analyzer.get_compatibility_score(source, target);
    }
    std::vector<std::string> get_conversion_path(const TypeDescriptor& source,
                                                 const TypeDescriptor& target) const {
        return schema_analyzer.find_conversion_path(source, target);
    }

    const SchemaAnalyzer& schema_analyzer;
};

using NodeMap = OrderedMap<std::string, std::shared_ptr<nodes::WorkflowNode>>;

class ConnectionValidator {
  public:
    // Never throws: schema failures become SOURCE_SCHEMA_ERROR / TARGET_SCHEMA_ERROR issues.
    // Reads the two nodes' ids, schemas and the target's recorded inputs; changes nothing.
    ConnectionValidationResult validate_connection(
        const nodes::WorkflowNode& source_node, const nodes::WorkflowNode& target_node,
        const std::string& source_output_key = "output",
        const std::string& target_input_key = "dataset") const;

    // "src->tgt[out:in]" -> result, each connection judged alone against the nodes as they
    // stand. A repeated key keeps its first place and takes the last result.
    OrderedMap<std::string, ConnectionValidationResult> validate_multiple_connections(
        const std::vector<NodeConnection>& connections, const NodeMap& nodes) const;

    // Records {source_node_id, target_node_id, source_output_key, target_input_key,
    // source_type, target_type, warnings} of every valid edge from `source_node` into the
    // targets (the source itself skipped), targets in the order given, then output keys, then
    // input keys. A schema failure passes through to the caller.
    std::vector<boost::json::object> get_compatible_connections(
        const nodes::WorkflowNode& source_node,
        const std::vector<const nodes::WorkflowNode*>& target_nodes) const;

    SchemaCompatibilityChecker compatibility_checker;
};

}  // namespace ombrel::workflow
