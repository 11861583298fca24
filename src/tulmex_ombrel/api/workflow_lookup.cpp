// The declarations of the workflow and node path parameters.
#include "tulmex_ombrel/api/workflow_lookup.hpp"

namespace ombrel::api {

http::ParamDecl workflow_id_param() {
    return {.name = "workflow_id",
            .location = http::ParamLocation::PATH,
            .required = true,
            .description = "Workflow ID"};
}

http::ParamDecl node_id_param() {
    return {.name = "node_id",
            .location = http::ParamLocation::PATH,
            .required = true,
            .description = "Node ID"};
}

}  // namespace ombrel::api
