#pragma once
// The surrogate listing: the nodes of type smt_surrogate (or derived from its class) across all
// workflows (prefix /surrogates, tag "Surrogates").
#include "platform/http/route.hpp"

namespace ombrel::api {

struct Services;

// GET /list. Without a registered smt_surrogate type and with at least one workflow, the
// request ends with the generic 500 answer.
http::RouteGroup make_workflow_surrogates_router(Services& services);

}  // namespace ombrel::api
