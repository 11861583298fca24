#pragma once
// What the workflow route groups share: the accessor of the one execution engine, and the
// request and answer records with their published field descriptions.
//
// The records document the bodies (validated before a handler runs) and the answers; the
// fillings below build the answers as JSON objects whose members follow the records' fields.
#include <boost/json/object.hpp>
#include <memory>
#include <string>

#include "platform/record/record.hpp"

namespace ombrel::workflow {
class ExecutionEngine;
class WorkflowGraph;
struct ConnectionValidationResult;
}  // namespace ombrel::workflow
namespace ombrel::nodes {
class WorkflowNode;
}

namespace ombrel::api {

// The engine of process_services() (services.hpp), over the process-wide workflow store; made
// with them, on first use, which create_app makes. Route groups take it from the Services they
// are given; this accessor serves code outside them.
workflow::ExecutionEngine& get_execution_engine();

// --- request bodies ---
const record::RecordTypePtr& create_workflow_request_record();     // CreateWorkflowRequest
const record::RecordTypePtr& update_workflow_request_record();     // UpdateWorkflowRequest
const record::RecordTypePtr& node_request_record();                // NodeRequest
const record::RecordTypePtr& update_node_config_request_record();  // UpdateNodeConfigRequest
const record::RecordTypePtr& connection_request_record();          // ConnectionRequest

// --- answers ---
const record::RecordTypePtr& workflow_response_record();   // WorkflowResponse
const record::RecordTypePtr& node_response_record();       // NodeResponse
const record::RecordTypePtr& execution_response_record();  // ExecutionResponse
const record::RecordTypePtr& node_status_info_record();    // NodeStatusInfo, its `nodes` entries
const record::RecordTypePtr& validation_issue_response_record();  // ValidationIssueResponse
const record::RecordTypePtr&
connection_validation_response_record();  // ConnectionValidationResponse
const record::RecordTypePtr&
compatible_connection_response_record();                    // CompatibleConnectionResponse
const record::RecordTypePtr& surrogate_node_info_record();  // SurrogateNodeInfo

// --- fillings ---

// WorkflowResponse of a workflow found under `workflow_id`.
boost::json::object workflow_response(const workflow::WorkflowGraph& workflow,
                                      const std::string& workflow_id);
// NodeResponse of a node, reported under `node_type`.
boost::json::object node_response(const nodes::WorkflowNode& node, const std::string& node_type);
// ConnectionValidationResponse of a validation result; `is_valid` is the caller's verdict.
boost::json::object validation_response(const workflow::ConnectionValidationResult& result,
                                        bool is_valid);
// ExecutionResponse of an execution summary (WorkflowGraph::get_execution_summary), member for
// member, without the summary's connection count.
boost::json::object execution_response(const boost::json::object& summary);

}  // namespace ombrel::api
