#pragma once
// A workflow as one stored document: metadata, status and times, the nodes (type,
// configuration, status, timings, recorded inputs, the cache keys of their outputs) and the
// edges, as JSON text. The outputs themselves are stored apart, by cache key (value_codec.hpp).
//
// Reading a document back makes each node through the node registry, from its type and
// configuration, so the plug-ins must be loaded first. A document saved while a run was going
// on comes back as a failed run (the service stopped, so the nodes that had not finished never
// will), unless the reader knows that the instance running it still lives.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::workflow {
class WorkflowGraph;
}

namespace ombrel::storage {

struct WorkflowDocument {
    std::string text;
    std::int64_t node_count = 0;
    std::int64_t connection_count = 0;
    // Every cached output map of the nodes that has a stored form, by cache key.
    std::vector<std::pair<std::string, nodes::OutputsPtr>> outputs;
};

// The message of a node, and the error of a run, that a stop of the service cut short.
inline constexpr std::string_view STOPPED_NODE_MESSAGE =
    "The service stopped before the node finished";
inline constexpr std::string_view STOPPED_RUN_MESSAGE =
    "The service stopped before the run finished";

WorkflowDocument workflow_document(const workflow::WorkflowGraph& graph);

// The cache keys of outputs that a document refers to, each once.
std::vector<std::string> output_keys_of(std::string_view document);

// Whether a run of the workflow, or of one of its nodes, is under way in it.
bool run_under_way(const workflow::WorkflowGraph& graph);

// Rebuilds the graph. `stored` gives the outputs kept under a cache key, or null when there are
// none; a node whose current outputs are not kept comes back pending, without outputs, to run
// again. With `run_live` (the instance running it still lives), a run under way comes back as
// it was saved. ValueError when the document cannot be read or names a node type no plug-in
// provides; record::ValidationError when a configuration no longer fits its type.
std::shared_ptr<workflow::WorkflowGraph> workflow_from_document(
    std::string_view document,
    const std::function<nodes::OutputsPtr(const std::string& cache_key)>& stored,
    bool run_live = false);

}  // namespace ombrel::storage
