#pragma once
// The handlers of the node group that run a node or read what a run left: the single-node run,
// the outputs answer and the output cache. workflow_nodes.cpp registers them.
#include <boost/asio/awaitable.hpp>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace ombrel::api {
struct NodeAnswerRecords;
struct Services;
}  // namespace ombrel::api

namespace ombrel::api::node_runs {

// POST /{workflow_id}/nodes/{node_id}/execute: the run report, or 500 "Node execution failed: ..".
boost::asio::awaitable<http::Response> execute_node(Services& services, http::Request& req);
// GET .../outputs[?output_key=]: runs the node first when it has no outputs and auto_execute is
// on; the outputs answer, written without building a JSON document of the data.
boost::asio::awaitable<http::Response> get_node_outputs(Services& services, http::Request& req,
                                                        const NodeAnswerRecords& records);
// GET .../cache: the cache report.
boost::asio::awaitable<http::Response> get_node_cache_info(Services& services, http::Request& req);
// DELETE .../cache: the node type's own clear_cache, else the cache emptied; 204.
boost::asio::awaitable<http::Response> clear_node_cache(Services& services, http::Request& req);

}  // namespace ombrel::api::node_runs
