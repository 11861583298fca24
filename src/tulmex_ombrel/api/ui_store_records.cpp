// The UI store's request and answer records.
#include "tulmex_ombrel/api/ui_store_records.hpp"

namespace ombrel::api {

namespace bj = boost::json;
using namespace record;

namespace {

// Shared by the request and the response record, so the field reads the same in both.
constexpr const char* DATA_DESCRIPTION = "JSON string containing UI-specific information";
// The data field holds JSON text, not a JSON object, so its example is a string. Written inside
// another JSON document, its inner quotes appear escaped.
constexpr const char* DATA_EXAMPLE = R"({"theme": "dark", "layout": "grid"})";

}  // namespace

const RecordTypePtr& ui_data_request_type() {
    // Built on the first call and shared after that; the static lives until the program ends, so
    // callers may hold on to the returned reference while it runs. The other record functions here
    // work the same way.
    static const RecordTypePtr type = RecordType::make({
        .name = "UIDataRequest",
        .description = "Request model for storing UI data",
        .fields = {{.name = "data", .type = string_t(), .description = DATA_DESCRIPTION}},
        .example = bj::object{{"data", DATA_EXAMPLE}},
    });
    return type;
}

const RecordTypePtr& ui_data_response_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "UIDataResponse",
        .description = "Response model for UI data",
        .fields = {{.name = "key",
                    .type = string_t(),
                    .description = "Unique identifier for the UI data"},
                   {.name = "data", .type = string_t(), .description = DATA_DESCRIPTION}},
        .example = bj::object{{"key", "user-preferences"}, {"data", DATA_EXAMPLE}},
    });
    return type;
}

const RecordTypePtr& ui_keys_response_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "UIKeysResponse",
        .description = "Response model for listing UI data keys",
        .fields = {{.name = "keys",
                    .type = list_of(string_t()),
                    .description = "List of all stored UI data keys"}},
    });
    return type;
}

// The field names must match those that get_ui_store_stats fills in.
const RecordTypePtr& ui_store_stats_response_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "UIStoreStatsResponse",
        .description = "Response model for UI store statistics",
        .fields = {{.name = "total_entries",
                    .type = integer_t(),
                    .description = "Total number of stored UI data entries"},
                   {.name = "total_size_bytes",
                    .type = integer_t(),
                    .description = "Total size of stored data in bytes"}},
    });
    return type;
}

// The text is stored as a string and not parsed, so data {"x":1} under key a gives
// {"key":"a","data":"{\"x\":1}"}. The object copies both views, so it may outlive them.
bj::object ui_data_response(std::string_view key, std::string_view data) {
    return bj::object{{"key", key}, {"data", data}};
}

}  // namespace ombrel::api
