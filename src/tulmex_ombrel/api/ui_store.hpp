#pragma once
// The UI store route group (/ui-store, tag "UI Store"): the front end keeps strings of JSON text
// under keys of its choosing. Every handler asks the UI store's slot for the store at each
// request, so a reset or set of the store takes effect with the next request.
//
//   POST   /ui-store/{key}      create_ui_data      201 UIDataResponse | 400
//   GET    /ui-store/{key}      get_ui_data         200 UIDataResponse | 404
//   GET    /ui-store/           list_ui_keys        200 UIKeysResponse
//   PUT    /ui-store/{key}      update_ui_data      200 UIDataResponse | 404, 400
//   DELETE /ui-store/{key}      delete_ui_data      204 | 404
//   GET    /ui-store/stats/info get_ui_store_stats  200 UIStoreStatsResponse
//   DELETE /ui-store/           clear_all_ui_data   204
#include <string_view>

#include "platform/http/route.hpp"

namespace ombrel::api {

struct Services;

http::RouteGroup make_ui_store_router(Services& services);

// Passes when `text` is one well-formed JSON value (NaN, Infinity, -Infinity accepted); else
// throws http::HttpError 400 "Invalid JSON string: <what>: line L column C (char O)". Text
// nesting deeper than MAX_JSON_NESTING throws JsonNestingTooDeep, which the application answers
// with its generic 500.
void validate_json_string(std::string_view text);

}  // namespace ombrel::api
