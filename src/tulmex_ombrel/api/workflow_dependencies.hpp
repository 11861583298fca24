#pragma once
// What the workflow route groups share: the one execution engine, the API's own data-set store,
// and the request and answer records with their published field descriptions.
#include <memory>

namespace ombrel::workflow {
class ExecutionEngine;
}
namespace ombrel::storage {
class InMemoryDataSetStorage;
}

namespace ombrel::api {

// The process-wide engine, over the process-wide workflow store; made on first use.
workflow::ExecutionEngine& get_execution_engine();
// A data-set store of the API's own, distinct from get_dataset_storage(); no route uses it.
storage::InMemoryDataSetStorage& get_storage();

}  // namespace ombrel::api
