// The edge validator's checks and the issue records it reports.
#include "tulmex_ombrel/workflow/connection_validator.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value_from.hpp>
#include <exception>

namespace ombrel::workflow {

namespace bj = boost::json;
using nodes::Schema;
using nodes::WorkflowNode;

// The four keys are present in every record, and details is null when the optional is empty, so an
// empty details object stays distinct from no details. The object is built from copies, leaving
// the issue unchanged.
bj::object ValidationIssue::to_json() const {
    return bj::object{{"severity", to_string(severity)},
                      {"code", code},
                      {"message", message},
                      {"details", details ? bj::value(*details) : bj::value()}};
}

namespace {

// The message of the exception being handled; anything not derived from std::exception too.
std::string current_message() {
    // Rethrows the exception in flight so its type can be sorted by the handlers below. This works
    // only while a catch block is active: with no current exception, a bare throw ends the process
    // through std::terminate.
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// One pass that keeps the order and copies the matches. The result is empty when nothing has that
// severity, so callers need no special case.
std::vector<ValidationIssue> of_severity(const std::vector<ValidationIssue>& issues,
                                         ValidationSeverity severity) {
    std::vector<ValidationIssue> out;
    for (const auto& issue : issues)
        if (issue.severity == severity) out.push_back(issue);
    return out;
}

// Lists the key names in schema order for the details of a missing-key issue, so whoever reads the
// issue can see what could have been asked for.
bj::array keys_of(const Schema& schema) {
    bj::array out;
    for (const auto& entry : schema) out.emplace_back(entry.first);
    return out;
}

// Collects issues and keeps the verdict in step with them.
struct Findings {
    ConnectionValidationResult result;

    // Issues must enter through here: pushing onto result.issues directly could leave is_valid
    // true beside an error. The flag only ever goes from true to false, so a later INFO or WARNING
    // cannot undo an earlier error.
    void add(ValidationSeverity severity, std::string code, std::string message,
             bj::object details) {
        if (severity == ValidationSeverity::ERROR) result.is_valid = false;
        result.issues.push_back(ValidationIssue{.severity = severity,
                                                .code = std::move(code),
                                                .message = std::move(message),
                                                .details = std::move(details)});
    }
    void error(std::string code, std::string message, bj::object details) {
        add(ValidationSeverity::ERROR, std::move(code), std::move(message), std::move(details));
    }
};

}  // namespace

std::vector<ValidationIssue> ConnectionValidationResult::errors() const {
    return of_severity(issues, ValidationSeverity::ERROR);
}

std::vector<ValidationIssue> ConnectionValidationResult::warnings() const {
    return of_severity(issues, ValidationSeverity::WARNING);
}

// Works in stages: same node, schemas, keys, then types and existing edges. The early stages
// return at once because later ones need their results. The last two both run, so one edge can
// report TYPE_MISMATCH and DUPLICATE_CONNECTION together.
ConnectionValidationResult ConnectionValidator::validate_connection(
    const WorkflowNode& source_node, const WorkflowNode& target_node,
    const std::string& source_output_key, const std::string& target_input_key) const {
    Findings f;
    // Identity is the node id, not the object's address, so two objects with the same id count as
    // one node. Checked before any schema is requested, so a node whose schema throws still gets
    // this answer.
    if (source_node.node_id == target_node.node_id) {
        f.error("SELF_CONNECTION", "Cannot connect a node to itself",
                {{"node_id", source_node.node_id}});
        // A member of a local is not moved implicitly on return; without std::move the whole issue
        // list would be copied.
        return std::move(f.result);
    }

    // Declared outside the try because the type pointers found further down point into this schema
    // and must stay valid to the end of the method.
    Schema output_schema;
    try {
        output_schema = source_node.get_output_schema();
    } catch (...) {
        f.error("SOURCE_SCHEMA_ERROR",
                "Failed to get output schema from source node: " + current_message(),
                {{"node_id", source_node.node_id}, {"node_type", source_node.class_info().name()}});
        return std::move(f.result);
    }
    Schema input_schema;
    try {
        input_schema = target_node.get_input_schema();
    } catch (...) {
        f.error("TARGET_SCHEMA_ERROR",
                "Failed to get input schema from target node: " + current_message(),
                {{"node_id", target_node.node_id}, {"node_type", target_node.class_info().name()}});
        return std::move(f.result);
    }

    // Null when the key is absent. Both lookups are done before either is judged, so an edge with
    // two wrong keys reports both in one call.
    const TypeDescriptor* source_type = output_schema.find(source_output_key);
    const TypeDescriptor* target_type = input_schema.find(target_input_key);
    if (!source_type) {
        f.error("SOURCE_OUTPUT_NOT_FOUND",
                "Source node does not have output key '" + source_output_key + "'",
                {{"source_node_id", source_node.node_id},
                 {"requested_output", source_output_key},
                 {"available_outputs", keys_of(output_schema)}});
    }
    if (!target_type) {
        f.error("TARGET_INPUT_NOT_FOUND",
                "Target node does not require input key '" + target_input_key + "'",
                {{"target_node_id", target_node.node_id},
                 {"requested_input", target_input_key},
                 {"required_inputs", keys_of(input_schema)}});
    }
    // Everything below dereferences both pointers, so one missing key is enough to stop.
    if (!source_type || !target_type) return std::move(f.result);

    const SchemaAnalyzer& analyzer = compatibility_checker.schema_analyzer;
    const auto& checker = compatibility_checker;
    const bool is_list_input = analyzer.is_list_type(*target_type);
    // A list input gathers several edges, each matched against the element type, so the source is
    // compared with one element and not with the whole list. Any other input is compared with its
    // declared type.
    const TypeDescriptor compared =
        is_list_input ? analyzer.get_list_element_type(*target_type) : *target_type;

    const std::string source_name = checker.get_type_name(*source_type);
    const std::string compared_name = checker.get_type_name(compared);
    const std::string declared_name = checker.get_type_name(*target_type);
    const std::string suffix = is_list_input ? "(element type of " + declared_name + ")" : "";
    // Null in the details tells the reader that the target is not a list input.
    const bj::value element_name = is_list_input ? bj::value(compared_name) : bj::value();
    // Score and path are computed ahead of the verdict because both the mismatch and the
    // conversion issue report them.
    const double score = checker.get_compatibility_score(*source_type, compared);
    const bj::value path = bj::value_from(checker.get_conversion_path(*source_type, compared));

    // The verdict comes from this check, not from the score. For a compatible pair, a score of 0.8
    // adds a TYPE_CONVERSION note and leaves the edge valid, while 1.0 adds nothing.
    if (!checker.are_types_compatible(*source_type, compared)) {
        f.error("TYPE_MISMATCH",
                "Type mismatch: source outputs " + source_name + " but target expects " +
                    compared_name + suffix,
                {{"source_type", source_name},
                 {"target_type", declared_name},
                 {"target_element_type", element_name},
                 {"source_output_key", source_output_key},
                 {"target_input_key", target_input_key},
                 {"compatibility_score", score},
                 {"conversion_path", path}});
    } else if (score < 1.0) {
        f.add(ValidationSeverity::INFO, "TYPE_CONVERSION",
              "Type conversion may be needed: " + source_name + " \u2192 " + compared_name + suffix,
              {{"source_type", source_name},
               {"target_type", declared_name},
               {"target_element_type", element_name},
               {"compatibility_score", score},
               {"conversion_path", path}});
    }

    // Null when the target has no entry for this key; an entry with an empty list is treated the
    // same way, as a free input.
    const auto* recorded = target_node.inputs.find(target_input_key);
    if (recorded && !recorded->empty()) {
        bool duplicate = false;
        for (const auto& input : *recorded) {
            // Both parts must match: another output of the same source is a different edge.
            if (input.source_node_id == source_node.node_id &&
                input.output_key == source_output_key) {
                f.error("DUPLICATE_CONNECTION",
                        "Connection from node '" + source_node.node_id + "' output '" +
                            source_output_key + "' to input '" + target_input_key +
                            "' already exists",
                        {{"source_node_id", source_node.node_id},
                         {"target_node_id", target_node.node_id},
                         {"source_output_key", source_output_key},
                         {"target_input_key", target_input_key}});
                // Keeps the occupied-input check below from reporting the same edge a second time.
                duplicate = true;
                break;
            }
        }
        // Say a non-list input already holds node a's "output". Proposing a's "output" again is a
        // duplicate; proposing b's "output" lands here. On a list input, b's edge raises neither
        // error.
        if (!duplicate && !is_list_input) {
            // front() is valid because the list was found non-empty above.
            const auto& existing = recorded->front();
            f.error("INPUT_ALREADY_CONNECTED",
                    "Target input '" + target_input_key +
                        "' is already connected and does not accept multiple connections. It "
                        "is connected to node '" +
                        existing.source_node_id + "'",
                    {{"target_input_key", target_input_key},
                     {"existing_source", existing.source_node_id},
                     {"existing_output_key", existing.output_key},
                     {"target_type", declared_name},
                     {"is_list_input", false}});
        }
    }
    return std::move(f.result);
}

OrderedMap<std::string, ConnectionValidationResult>
ConnectionValidator::validate_multiple_connections(const std::vector<NodeConnection>& connections,
                                                   const NodeMap& nodes) const {
    OrderedMap<std::string, ConnectionValidationResult> out;
    for (const auto& c : connections) {
        // With the default keys, an edge from a to b gets the key "a->b[output:dataset]".
        std::string key = c.source_node_id + "->" + c.target_node_id + "[" + c.source_output_key +
                          ":" + c.target_input_key + "]";
        const auto* source = nodes.find(c.source_node_id);
        const auto* target = nodes.find(c.target_node_id);
        Findings f;
        // Covers an id missing from the map and an id mapped to a null pointer, since both nodes
        // are dereferenced below. When both ends are missing, only the source is reported.
        if (!source || !*source) {
            f.error("SOURCE_NODE_NOT_FOUND", "Source node '" + c.source_node_id + "' not found",
                    {{"node_id", c.source_node_id}});
        } else if (!target || !*target) {
            f.error("TARGET_NODE_NOT_FOUND", "Target node '" + c.target_node_id + "' not found",
                    {{"node_id", c.target_node_id}});
        } else {
            // Replaces the still empty result as a whole, so verdict and issues stay together.
            f.result =
                validate_connection(**source, **target, c.source_output_key, c.target_input_key);
        }
        out.insert_or_assign(key, std::move(f.result));
    }
    return out;
}

// Tries every output key against every input key of each target. A cheap type check filters the
// pairs first, and validate_connection then drops those that existing edges rule out.
std::vector<bj::object> ConnectionValidator::get_compatible_connections(
    const WorkflowNode& source_node, const std::vector<const WorkflowNode*>& target_nodes) const {
    const auto& analyzer = compatibility_checker.schema_analyzer;
    const Schema output_schema = source_node.get_output_schema();
    std::vector<bj::object> out;
    for (const WorkflowNode* target : target_nodes) {
        // Null entries are skipped too. Skipping the source here avoids asking for its input
        // schema when every pair would be refused as a self connection.
        if (!target || target->node_id == source_node.node_id) continue;
        const Schema input_schema = target->get_input_schema();
        for (const auto& [output_key, output_type] : output_schema) {
            for (const auto& [input_key, input_type] : input_schema) {
                // Must unwrap lists the same way validate_connection does, or this filter would
                // drop edges that it accepts.
                const TypeDescriptor compared = analyzer.is_list_type(input_type)
                                                    ? analyzer.get_list_element_type(input_type)
                                                    : input_type;
                if (!compatibility_checker.are_types_compatible(output_type, compared)) continue;
                const auto result =
                    validate_connection(source_node, *target, output_key, input_key);
                // Types already match here, so this mainly removes duplicates and single inputs
                // that are already taken.
                if (!result.is_valid) continue;
                bj::array warnings;
                for (const auto& w : result.warnings()) warnings.emplace_back(w.message);
                out.push_back(bj::object{
                    {"source_node_id", source_node.node_id},
                    {"target_node_id", target->node_id},
                    {"source_output_key", output_key},
                    {"target_input_key", input_key},
                    {"source_type", compatibility_checker.get_type_name(output_type)},
                    {"target_type", compatibility_checker.get_type_name(input_type)},
                    {"warnings", std::move(warnings)},
                });
            }
        }
    }
    return out;
}

}  // namespace ombrel::workflow
