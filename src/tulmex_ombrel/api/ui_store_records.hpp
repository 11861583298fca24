#pragma once
// The request and answer records of the UI store routes, with the field descriptions and
// examples that the API documentation shows.
#include <boost/json/object.hpp>
#include <string_view>

#include "platform/record/record.hpp"

namespace ombrel::api {

// UIDataRequest {data}: the body of the create and update routes; other members are ignored.
const record::RecordTypePtr& ui_data_request_type();
// UIDataResponse {key, data}.
const record::RecordTypePtr& ui_data_response_type();
// UIKeysResponse {keys}.
const record::RecordTypePtr& ui_keys_response_type();
// UIStoreStatsResponse {total_entries, total_size_bytes}.
const record::RecordTypePtr& ui_store_stats_response_type();

// {"key": key, "data": data}, the data text exactly as given.
boost::json::object ui_data_response(std::string_view key, std::string_view data);

}  // namespace ombrel::api
