// The UI store's routes and the syntax check of the texts they keep.
#include "tulmex_ombrel/api/ui_store.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value_from.hpp>
#include <string>
#include <utility>

#include "platform/http/response.hpp"
#include "platform/json/syntax_check.hpp"
#include "tulmex_ombrel/api/services.hpp"
#include "tulmex_ombrel/api/store_failures.hpp"
#include "tulmex_ombrel/api/ui_store_records.hpp"
#include "tulmex_ombrel/storage/ui_store_storage.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::Request;
using http::Response;

void validate_json_string(std::string_view text) {
    if (auto error = json::check_json_syntax(text))
        throw http::HttpError(400, "Invalid JSON string: " + error->describe());
}

namespace {

// Shared by the get, update and delete handlers, so an absent key gets the same status and message
// from all three. It returns the error, and the caller throws it.
http::HttpError not_found(const std::string& key) {
    return http::HttpError(404, "UI data with key '" + key + "' not found");
}

// One declaration for the four routes with a key in their path, so they document it alike. Its
// name must match both the {key} in those paths and the name the handlers pass to path_param.
const http::ParamDecl& key_param() {
    static const http::ParamDecl decl{
        .name = "key", .location = http::ParamLocation::PATH, .description = "Key of the UI data"};
    return decl;
}

asio::awaitable<Response> create_ui_data(Services& services, Request& req) {
    std::string key = req.path_param("key");
    std::string data = req.body_record->get_string("data");
    // Checked before the store is touched: a malformed text ends in 400 and leaves any earlier
    // text under the key as it was.
    validate_json_string(data);
    auto store = services.ui_store.get();
    co_await store->store_ui_data(key, data);
    // The answer is built from the strings at hand, not read back from the store, and is sent only
    // after the write has finished without throwing.
    co_return http::json_response(201, ui_data_response(key, data));
}

asio::awaitable<Response> get_ui_data(Services& services, Request& req) {
    std::string key = req.path_param("key");
    auto store = services.ui_store.get();
    std::optional<std::string> data = co_await store->get_ui_data(key);
    // Tests for a missing value, not for an empty one: an optional that holds an empty string
    // would still be answered with 200.
    if (!data) throw not_found(key);
    co_return http::json_response(200, ui_data_response(key, *data));
}

asio::awaitable<Response> list_ui_keys(Services& services, Request&) {
    auto store = services.ui_store.get();
    // The keys go out in the order the store gives them; nothing is sorted here. With no keys the
    // answer holds an empty array, not a 404.
    std::vector<std::string> keys = co_await store->list_ui_keys();
    co_return http::json_response(
        200, ui_keys_response_type()->arrange({{"keys", bj::value_from(keys)}}));
}

asio::awaitable<Response> update_ui_data(Services& services, Request& req) {
    std::string key = req.path_param("key");
    // Taken once and used for both the lookup and the write, so the two reach the same store even
    // if the slot is reset while the handler waits.
    auto store = services.ui_store.get();
    // Existence first: an update of an absent key is 404 whatever its text.
    std::optional<std::string> existing = co_await store->get_ui_data(key);
    // The old text serves only as proof that the key exists; it is neither compared with the new
    // one nor merged into it.
    if (!existing) throw not_found(key);
    std::string data = req.body_record->get_string("data");
    // A refused text ends the update here, before the write, so the stored text stays in place.
    validate_json_string(data);
    co_await store->store_ui_data(key, data);
    co_return http::json_response(200, ui_data_response(key, data));
}

asio::awaitable<Response> delete_ui_data(Services& services, Request& req) {
    std::string key = req.path_param("key");
    auto store = services.ui_store.get();
    // The store's result says whether the key was there, so the removal and the existence test are
    // one call. False becomes 404, where clearing the whole store has no such case.
    if (!co_await store->delete_ui_data(key)) throw not_found(key);
    co_return http::empty_response(204);
}

asio::awaitable<Response> get_ui_store_stats(Services& services, Request&) {
    auto store = services.ui_store.get();
    storage::StorageStats stats = co_await store->get_storage_stats();
    // Looks a counter up by name and gives 0 when the store's statistics do not hold it, so a
    // store that lacks one of them still gets a complete answer.
    auto count = [&](const std::string& name) -> std::int64_t {
        const std::int64_t* v = stats.find(name);
        return v ? *v : 0;
    };
    co_return http::json_response(200, ui_store_stats_response_type()->arrange(
                                           {{"total_entries", count("total_entries")},
                                            {"total_size_bytes", count("total_size_bytes")}}));
}

asio::awaitable<Response> clear_all_ui_data(Services& services, Request&) {
    auto store = services.ui_store.get();
    // Nothing is looked up first, so clearing a store that is already empty is also answered with
    // 204.
    co_await store->clear_all();
    co_return http::empty_response(204);
}

}  // namespace

http::RouteGroup make_ui_store_router(Services& services) {
    using http::ResponseDoc;
    // The outage entry belongs to the group, so the routes below list only their own refusals.
    http::RouteGroup group("/ui-store", "UI Store", {store_unavailable()});
    // The status is declared here and also passed to json_response in the handler; the two must be
    // changed together, or the documentation and the answer differ.
    group.add({.method = "POST",
               .path = "/{key}",
               .operation = "create_ui_data",
               .description = "Stores the JSON text under the key, replacing any earlier text.",
               .params = {key_param()},
               .body = ui_data_request_type(),
               .response = ResponseDoc::of(ui_data_response_type()),
               .status = 201,
               .handler = with_services(services, create_ui_data),
               .failures = {http::refusal(400)}});
    group.add({.method = "GET",
               .path = "/{key}",
               .operation = "get_ui_data",
               .description = "The JSON text stored under the key.",
               .params = {key_param()},
               .response = ResponseDoc::of(ui_data_response_type()),
               .handler = with_services(services, get_ui_data),
               .failures = {http::refusal(404)}});
    group.add({.method = "GET",
               .path = "/",
               .operation = "list_ui_keys",
               .description = "All keys, in the order in which they were first stored.",
               .response = ResponseDoc::of(ui_keys_response_type()),
               .handler = with_services(services, list_ui_keys)});
    // Takes the same body record as the create route but can also refuse with 404. The handler
    // tests for the key first, then the text.
    group.add({.method = "PUT",
               .path = "/{key}",
               .operation = "update_ui_data",
               .description = "Replaces the JSON text of an existing key; never creates one.",
               .params = {key_param()},
               .body = ui_data_request_type(),
               .response = ResponseDoc::of(ui_data_response_type()),
               .handler = with_services(services, update_ui_data),
               .failures = {http::refusal(404), http::refusal(400)}});
    group.add({.method = "DELETE",
               .path = "/{key}",
               .operation = "delete_ui_data",
               .description = "Removes the key and its text.",
               .params = {key_param()},
               .status = 204,
               .handler = with_services(services, delete_ui_data),
               .failures = {http::refusal(404)}});
    // This path has two segments where the key routes have one, and it declares no parameters.
    group.add({.method = "GET",
               .path = "/stats/info",
               .operation = "get_ui_store_stats",
               .description = "Number of entries and total length of their texts in characters.",
               .response = ResponseDoc::of(ui_store_stats_response_type()),
               .handler = with_services(services, get_ui_store_stats)});
    // Differs from the single delete only by the missing key: DELETE /ui-store/a removes one
    // entry, DELETE /ui-store/ removes them all.
    group.add({.method = "DELETE",
               .path = "/",
               .operation = "clear_all_ui_data",
               .description = "Removes every entry.",
               .status = 204,
               .handler = with_services(services, clear_all_ui_data)});
    return group;
}

}  // namespace ombrel::api
