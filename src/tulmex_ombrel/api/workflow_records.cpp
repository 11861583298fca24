// The request and answer records of the workflow route groups, with the field descriptions the
// API documentation publishes. Field order is the member order of every answer.
#include <boost/json/array.hpp>

#include "tulmex_ombrel/api/answer_fields.hpp"
#include "tulmex_ombrel/api/workflow_dependencies.hpp"

namespace ombrel::api {

namespace bj = boost::json;
using record::Field;
using record::RecordType;

namespace {

// Sets a default beside the usual name, type and description. Readers of the record can use it for
// a missing member, as get_compatible_connections does for warnings.
Field with_default(std::string name, record::Type type, std::string description,
                   bj::value default_value) {
    return {.name = std::move(name),
            .type = std::move(type),
            .description = std::move(description),
            .default_value = std::move(default_value)};
}

// An object whose values may be anything, so a field of this type promises the outer shape and
// nothing about the members.
record::Type json_map() {
    return record::map_of(record::any_t());
}

record::Type string_list() {
    return record::list_of(record::string_t());
}

}  // namespace

// The type is built on the first call and kept in a function-local static, whose initialization
// C++ makes safe across threads. Later calls return a reference to the same pointer, valid until
// the program's statics are destroyed. The other functions here follow the same pattern.
const record::RecordTypePtr& create_workflow_request_record() {
    static const auto type = RecordType::make({
        .name = "CreateWorkflowRequest",
        .fields = {required("name", record::string_t(), "Workflow name"),
                   nullable("description", record::string_t(), "Workflow description"),
                   with_default("tags", string_list(), "Workflow tags", bj::array{})},
    });
    return type;
}

// Neither field is marked required, unlike name in the create request, so a change can concern one
// of them alone. Tags are not among the fields.
const record::RecordTypePtr& update_workflow_request_record() {
    static const auto type = RecordType::make({
        .name = "UpdateWorkflowRequest",
        .fields = {nullable("name", record::string_t(), "Workflow name"),
                   nullable("description", record::string_t(), "Workflow description")},
    });
    return type;
}

// make_node calls as_object on config without testing it and relies on this record for that: the
// field is required and typed as a map. The name inside config is not demanded here, since
// make_node fills it in.
const record::RecordTypePtr& node_request_record() {
    static const auto type = RecordType::make({
        .name = "NodeRequest",
        .fields = {required("node_type", record::string_t(), "Type of node"),
                   required("config", json_map(), "Node configuration")},
    });
    return type;
}

// Only the outer config member is required. Which members it must hold is not decided here but
// after merging, when merged_config validates the result against the node type's own record.
const record::RecordTypePtr& update_node_config_request_record() {
    static const auto type = RecordType::make({
        .name = "UpdateNodeConfigRequest",
        .fields = {required("config", json_map(),
                            "Partial or complete node configuration to update")},
    });
    return type;
}

// The two keys have defaults, so a request with just the node ids "a" and "b" describes an edge
// from "output" of a to "dataset" of b.
const record::RecordTypePtr& connection_request_record() {
    static const auto type = RecordType::make({
        .name = "ConnectionRequest",
        .fields = {required("source_node_id", record::string_t(), "Source node ID"),
                   required("target_node_id", record::string_t(), "Target node ID"),
                   with_default("source_output_key", record::string_t(), "Source output key",
                                "output"),
                   with_default("target_input_key", record::string_t(), "Target input key",
                                "dataset")},
    });
    return type;
}

// Carries the sizes of the workflow, not its nodes and connections. Tags are required here though
// optional in the create request, so a workflow without tags has to answer with an empty list.
const record::RecordTypePtr& workflow_response_record() {
    static const auto type = RecordType::make({
        .name = "WorkflowResponse",
        .fields = {required("workflow_id", record::string_t(), "Workflow ID"),
                   required("name", record::string_t(), "Workflow name"),
                   nullable("description", record::string_t(), "Workflow description"),
                   required("tags", string_list(), "Workflow tags"),
                   required("status", record::string_t(), "Workflow status"),
                   required("created_at", record::timestamp_t(), "Creation time"),
                   required("updated_at", record::timestamp_t(), "Last update time"),
                   required("node_count", record::integer_t(), "Number of nodes"),
                   required("connection_count", record::integer_t(), "Number of connections")},
    });
    return type;
}

// The shape shared by adding, configuring, listing and reading nodes, so a change here alters all
// four answers. config stays an open map because each node type has its own configuration members.
const record::RecordTypePtr& node_response_record() {
    static const auto type = RecordType::make({
        .name = "NodeResponse",
        .fields = {required("node_id", record::string_t(), "Node ID"),
                   required("node_type", record::string_t(), "Node type"),
                   required("name", record::string_t(), "Node name"),
                   required("status", record::string_t(), "Node status"),
                   nullable("error_message", record::string_t(), "Error message if failed"),
                   nullable("execution_time", record::number_t(), "Execution time in seconds"),
                   required("has_outputs", record::boolean_t(), "Whether node has outputs"),
                   required("cache_enabled", record::boolean_t(), "Whether caching is enabled"),
                   required("config", json_map(), "Node configuration")},
    });
    return type;
}

// What a node's entry in an execution summary holds (WorkflowNode::get_status_info).
const record::RecordTypePtr& node_status_info_record() {
    // Matches NodeResponse except that node_type and config are absent and cache_size is added.
    // The two lists are separate, so a change to a common field has to be made in both.
    static const auto type = RecordType::make({
        .name = "NodeStatusInfo",
        .fields = {required("node_id", record::string_t(), "Node ID"),
                   required("name", record::string_t(), "Node name"),
                   required("status", record::string_t(), "Node status"),
                   nullable("error_message", record::string_t(), "Error message if failed"),
                   nullable("execution_time", record::number_t(), "Execution time in seconds"),
                   required("has_outputs", record::boolean_t(), "Whether node has outputs"),
                   required("cache_enabled", record::boolean_t(), "Whether caching is enabled"),
                   required("cache_size", record::integer_t(), "Entries in the output cache")},
    });
    return type;
}

// The error, the total time and both timestamps may be null, so the record can describe a run that
// has not started, is still going or ended without an error.
const record::RecordTypePtr& execution_response_record() {
    // Building this type calls node_status_info_record, which builds the nested type first. Such
    // calls must not form a circle, because re-entering a static that is still being initialized
    // is undefined behaviour.
    static const auto type = RecordType::make({
        .name = "ExecutionResponse",
        .fields = {required("workflow_id", record::string_t(), "Workflow ID"),
                   required("status", record::string_t(), "Execution status"),
                   nullable("error_message", record::string_t(), "Error message if failed"),
                   nullable("total_execution_time", record::number_t(), "Total execution time"),
                   nullable("start_time", record::timestamp_t(), "Execution start time"),
                   nullable("end_time", record::timestamp_t(), "Execution end time"),
                   required("node_count", record::integer_t(), "Number of nodes"),
                   required("nodes", record::map_of(record::record_of(node_status_info_record())),
                            "Node execution details")},
    });
    return type;
}

// One entry of the three lists in ConnectionValidationResponse. details is an open map that may be
// null, so an issue can carry whatever data suits its code.
const record::RecordTypePtr& validation_issue_response_record() {
    static const auto type = RecordType::make({
        .name = "ValidationIssueResponse",
        .fields = {required("severity", record::string_t(), "Issue severity"),
                   required("code", record::string_t(), "Issue code"),
                   required("message", record::string_t(), "Issue message"),
                   nullable("details", json_map(), "Additional details")},
    });
    return type;
}

const record::RecordTypePtr& connection_validation_response_record() {
    // A lambda called on the spot, so that the list type can be a local shared by three fields
    // while the whole still runs only once as the static's initializer.
    static const auto type = [] {
        auto issues = record::list_of(record::record_of(validation_issue_response_record()));
        // is_valid is the only field without a default; the lists default to empty. All three hold
        // the same issue record, so an entry has one shape whichever list it appears in.
        return RecordType::make({
            .name = "ConnectionValidationResponse",
            .fields = {required("is_valid", record::boolean_t(), "Whether the connection is valid"),
                       with_default("issues", issues, "Validation issues", bj::array{}),
                       with_default("errors", issues, "Error-level issues", bj::array{}),
                       with_default("warnings", issues, "Warning-level issues", bj::array{})},
        });
    }();
    return type;
}

// get_compatible_connections walks these fields to build its answer, so the names are also the
// keys it looks up in each proposal. Renaming one here alone would turn its value into the default
// or null.
const record::RecordTypePtr& compatible_connection_response_record() {
    static const auto type = RecordType::make({
        .name = "CompatibleConnectionResponse",
        .fields = {required("source_node_id", record::string_t(), "Source node ID"),
                   required("target_node_id", record::string_t(), "Target node ID"),
                   required("source_output_key", record::string_t(), "Source output key"),
                   required("target_input_key", record::string_t(), "Target input key"),
                   required("source_type", record::string_t(), "Source data type"),
                   required("target_type", record::string_t(), "Target data type"),
                   with_default("warnings", string_list(), "Potential warnings", bj::array{})},
    });
    return type;
}

// The fields are written out without the helpers used above and so set only a name and a type,
// with no description for the documentation.
const record::RecordTypePtr& surrogate_node_info_record() {
    static const auto type = RecordType::make({
        .name = "SurrogateNodeInfo",
        .fields = {{.name = "workflow_id", .type = record::string_t()},
                   {.name = "node_id", .type = record::string_t()},
                   {.name = "node_name", .type = record::string_t()},
                   {.name = "status", .type = record::string_t()}},
    });
    return type;
}

}  // namespace ombrel::api
