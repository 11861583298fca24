#pragma once
// The design-pool proxy route group (/tulmexproxy, tag "tulmex-proxy"): the design tool's runs,
// one run's pool as a data set, and a pool's counts. Every request asks the tool again through
// the process-wide client; nothing is cached or stored.
//
//   GET /tulmexproxy/designpool                list_design_pools     200 [DesignPoolListItem]
//   GET /tulmexproxy/designpool/{runid}        get_design_pool_data  200 DataSetResponse
//   GET /tulmexproxy/designpool/{runid}/info   get_design_pool_info  200 DesignPoolInfo
//
// Failures of the tool: 404 "Design pool with run ID {runid} not found" (data and info routes,
// a 404 of either call); otherwise the tool's status (400-599: the client refuses any other
// as an invalid answer), or 502 without one (time-outs, a spent deadline, an answer over the
// size limit, an invalid answer), with "Tulmex API error: {e}". Anything else: 500 with the
// route's own prefix. A client that cannot be made (an unparsable TULMEX_* number) ends in the
// generic 500.
#include "platform/http/route.hpp"

namespace ombrel::api {

struct Services;

http::RouteGroup make_designpool_router(Services& services);

}  // namespace ombrel::api
