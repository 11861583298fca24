#pragma once
// A node type registered in the process-wide registry, so stored workflows can be made again
// from their documents: "store_contract_node". A source makes a data set named after its
// `label` (with `as_object`, a plug-in object instead, which has no stored form); with
// `takes_input` it has a "dataset" input and hands that value on. Every run of its own step
// is counted.
#include <atomic>
#include <memory>
#include <string>

#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::storage::testing {

inline constexpr const char* CONTRACT_NODE_TYPE = "store_contract_node";

// Registers the type once per process.
void register_contract_nodes();

// Runs of the type's own step since the process started.
int contract_node_runs();

struct ContractNodeOptions {
    std::string label{};
    bool as_object = false;
    bool takes_input = false;
};

// A node of the type with the options as its configuration.
std::shared_ptr<nodes::WorkflowNode> contract_node(const std::string& id,
                                                   const ContractNodeOptions& options = {});

}  // namespace ombrel::storage::testing
