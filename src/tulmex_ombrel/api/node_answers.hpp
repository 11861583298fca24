#pragma once
// The answers of the node routes that run a node or read what a run left (the run report, the
// two outputs forms, the cache report), of the execution-order, data-flow and subscriber routes,
// and the JSON form of a data set as output data. Handlers build these answers through the
// records (RecordType::arrange), and the API document shows the same records.
//
// Output data is typed from the node types' declared outputs: node_answer_records(registry)
// reads them from the registry once, when the routes are made (after discovery).
#include "platform/record/record.hpp"

namespace ombrel::nodes {
class NodeRegistry;
class TypeDescriptor;
}  // namespace ombrel::nodes

namespace ombrel::api {

// DataSet: a data set's JSON form (DataSet::to_json), NaN written as null.
const record::RecordTypePtr& dataset_form_record();

// How a value of a declared output type is written into an answer: a data set as its JSON form,
// a numeric array as nested lists of numbers (a number for rank 0), dict as an object, list as
// an array, numbers, text and booleans as such, a plug-in's own class as the plain record its
// objects answer with; a type whose values JSON cannot show for sure (Any, a data set or array
// nested in a list or dict, which answers cannot hold) takes any value.
record::Type output_data_type(const nodes::TypeDescriptor& declared);

struct NodeAnswerRecords {
    record::RecordTypePtr output_entry;  // NodeOutputEntry {created_at, has_data, data}
    record::RecordTypePtr output;        // NodeOutputResponse {node_id, output_key, ...entry}
    record::RecordTypePtr outputs;       // NodeOutputsResponse {node_id, outputs}
};
// `data` is null or a value of one of the output types that the registered node types declare.
NodeAnswerRecords node_answer_records(const nodes::NodeRegistry& registry);

// NodeExecutionReport {node_id, status, execution_time, outputs, message}; each output's
// NodeOutputSummary {has_data, created_at}.
const record::RecordTypePtr& node_execution_report_record();
const record::RecordTypePtr& node_output_summary_record();
// NodeCacheInfo {node_id, cache_enabled, cache_size, cache_keys, last_execution_cached}.
const record::RecordTypePtr& node_cache_info_record();

// ExecutionOrderResponse {workflow_id, execution_order, is_valid_dag, node_count,
// connection_count}.
const record::RecordTypePtr& execution_order_response_record();
// DataFlowResponse {workflow_id, nodes, connections, execution_order, is_valid_dag}, with
// DataFlowNode, NodeInputRecord and DataFlowConnection.
const record::RecordTypePtr& data_flow_response_record();
const record::RecordTypePtr& data_flow_node_record();
const record::RecordTypePtr& node_input_record();
const record::RecordTypePtr& data_flow_connection_record();

// SubscriberCountResponse {workflow_id, subscriber_count}.
const record::RecordTypePtr& subscriber_count_response_record();

}  // namespace ombrel::api
