// The design-tool client: its request loop, its two calls and its slot.
#include "tulmex_ombrel/integrations/tulmex_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "platform/http/client/target.hpp"
#include "platform/json/text.hpp"
#include "platform/support/logging.hpp"

namespace ombrel::integrations {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using http::client::Response;

const std::shared_ptr<spdlog::logger>& logger() {
    // Created on first use, so it does not depend on the order in which static objects of other
    // files are initialised.
    static const auto log = support::get_logger("tulmex_ombrel.integrations.tulmex_client");
    return log;
}

// A URL fit for a log line: user information (a password, possibly) left out.
std::string loggable(std::string_view url) {
    // Parsing as a reference accepts relative endpoints as well as full URLs; request() logs
    // endpoints in either form. Text that does not parse is not echoed, because it could still
    // contain a password.
    auto parsed = boost::urls::parse_uri_reference(url);
    if (!parsed) return "(invalid URL)";
    boost::urls::url u(*parsed);
    u.remove_userinfo();
    return std::string(u.buffer());
}

// Endpoints beginning with "http" are taken as they are; others are references against the
// base URL (RFC 3986), which an endpoint starting with "/" strips of its path.
std::string endpoint_url(std::string_view base_url, std::string_view endpoint) {
    if (endpoint.substr(0, 4) == "http") return std::string(endpoint);
    return http::client::resolve_url(base_url, endpoint);
}

// Cancelling the wait makes it throw operation_aborted, which request() does not catch, so a
// cancelled pause ends the retries.
asio::awaitable<void> timer_pause(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// The detail of an error answer: the body, or its JSON object's `detail` member.
std::string error_detail(const std::string& body) {
    // With an error code instead of an exception, an answer that is plain text or HTML falls back
    // to the whole body. The body {"detail": "no such run"} gives: no such run. A detail that is
    // not a string, such as a list, is written out as JSON.
    boost::system::error_code ec;
    bj::value v = bj::parse(body, ec);
    if (ec || !v.is_object()) return body;
    const bj::value* detail = v.get_object().if_contains("detail");
    if (!detail) return body;
    if (detail->is_string()) return std::string(detail->get_string());
    return json::write(*detail, json::Style::sse);
}

bj::value parse_body(const std::string& body) {
    bj::parser parser;
    boost::system::error_code ec;
    // write() returns how many characters it consumed, which gives the message its offset.
    const std::size_t used = parser.write(body.data(), body.size(), ec);
    if (ec) {
        if (body.empty()) throw ValueError("the body is empty, not JSON");
        throw ValueError(fmt::format("the body is not JSON ({} at offset {})", ec.message(), used));
    }
    return parser.release();
}

// A cancelled request stays a cancellation; everything else on the way becomes the call's
// parse failure.
template <class Record>
asio::awaitable<Record> fetch(TulmexClient& client, std::string endpoint, const char* failure) {
    // The coroutine keeps `endpoint` by value but `client` by reference and `failure` as a bare
    // pointer. Callers pass string literals for the latter, and the client must exist until
    // request() has made its copies.
    try {
        Response r = co_await client.request("GET", std::move(endpoint));
        co_return Record::from_json(parse_body(r.body));
    } catch (const TulmexAPIError&) {
        // Passed on unchanged so that the HTTP status stays in the error. The order of the
        // handlers matters: the general one at the end would otherwise wrap this error and
        // cancellations too.
        throw;
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
        throw TulmexAPIError(fmt::format("{}: {}", failure, e.what()));
    } catch (const std::exception& e) {
        throw TulmexAPIError(fmt::format("{}: {}", failure, e.what()));
    }
}

}  // namespace

// Nothing connects here; that waits for connect(), enter() or the first request. The environment
// is read only when no config is given, and an empty `pause` selects the timer.
TulmexClient::TulmexClient(std::optional<TulmexConfig> config, RetryPause pause,
                           std::chrono::milliseconds pause_base)
    : config_(config ? std::move(*config) : TulmexConfig::from_environment()),
      pause_base_(pause_base),
      pause_(pause ? std::move(pause) : RetryPause(timer_pause)) {}

TulmexClient::~TulmexClient() {
    close_now();
}

void TulmexClient::connect(const asio::any_io_executor& executor) {
    http::client::ClientOptions options;
    options.base_url = config_.base_url;
    options.timeouts = http::client::Timeouts::uniform(config_.timeout);
    options.deadline = http::client::limit_from_seconds(config_.request_deadline);
    options.max_body_bytes = config_.max_body_bytes;
    if (config_.api_key && !config_.api_key->empty())
        options.default_headers.emplace_back("Authorization", "Bearer " + *config_.api_key);
    // The new client is built before the old one is closed, so if construction throws, the earlier
    // connection stays in place. Connecting again closes the old client even for requests still
    // using it.
    auto fresh = std::make_shared<http::client::HttpClient>(executor, std::move(options));
    close_now();
    http_ = std::move(fresh);
    logger()->debug("Tulmex client connected to {}", loggable(config_.base_url));
}

asio::awaitable<void> TulmexClient::connect() {
    connect(co_await asio::this_coro::executor);
}

// A repeated call does nothing. Requests under way share ownership of the HTTP client, so reset()
// does not destroy it under them, though they do see it closed.
void TulmexClient::close_now() {
    if (!http_) return;
    http_->close();
    http_.reset();
}

asio::awaitable<void> TulmexClient::close() {
    close_now();
    co_return;
}

asio::awaitable<TulmexClient::Scope> TulmexClient::enter() {
    // Connects anew even when a connection exists, unlike request(), which connects only when
    // there is none.
    connect(co_await asio::this_coro::executor);
    co_return Scope(*this);
}

std::string TulmexClient::resolve_endpoint(std::string_view endpoint) const {
    return endpoint_url(config_.base_url, endpoint);
}

asio::awaitable<Response> TulmexClient::request(std::string method, std::string endpoint,
                                                http::client::RequestOptions options) {
    if (!is_connected()) connect(co_await asio::this_coro::executor);
    // From here on only copies: the client may be closed or destroyed while this request
    // waits, and a close must not pull the handle from under it.
    const std::shared_ptr<http::client::HttpClient> http = http_;
    // max_retries is the total number of tries, not the extra ones: 3 means at most three requests
    // with two pauses between them. With 0 the loop is skipped and the final throw reports the
    // failure.
    const int attempts = config_.max_retries;
    const std::string base_url = config_.base_url;
    const auto pause_base = pause_base_;
    const RetryPause pause = pause_;

    std::optional<TulmexAPIError> last;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            // An answer with status 400 or above leaves the loop at once, 5xx included: the
            // handlers below retry only timeouts and transport errors.
            Response r = co_await http->request(method, endpoint_url(base_url, endpoint), options);
            if (r.status >= 400)
                throw TulmexAPIError(
                    fmt::format("Tulmex API error: {} - {}", r.status, error_detail(r.body)),
                    r.status);
            co_return r;
        } catch (const http::client::TimeoutError& e) {
            // The failure is stored rather than handled here because C++ does not allow co_await
            // inside a catch block; the pause has to come after it.
            last.emplace(fmt::format("Request timeout: {}", e.what()));
        } catch (const http::client::TransportError& e) {
            last.emplace(fmt::format("Request error: {}", e.what()));
        }
        logger()->warn("Tulmex {} {} failed (attempt {} of {}): {}", method, loggable(endpoint),
                       attempt + 1, attempts, last->what());
        // No pause follows the last try. With a base of 500 ms and three tries the pauses are 500
        // ms and 1000 ms.
        if (attempt + 1 < attempts) {
            // 2^attempt, capped so that a large retry count cannot overflow the pause.
            co_await pause(pause_base * (std::int64_t{1} << std::min(attempt, 30)));
        }
    }
    if (last) throw *last;
    throw TulmexAPIError("Request failed after retries");
}

asio::awaitable<DesignRuns> TulmexClient::get_design_pools() {
    // Returns fetch's awaitable without being a coroutine itself, so nothing is sent until the
    // caller awaits it, and the client must still exist then.
    return fetch<DesignRuns>(*this, "/experimental/designpool/",
                             "Failed to parse design pools response");
}

asio::awaitable<DesignsOfRun> TulmexClient::get_design_pool_data(std::int64_t runid) {
    return fetch<DesignsOfRun>(*this, fmt::format("/experimental/designpool/{}", runid),
                               "Failed to parse design pool response");
}

TulmexClientSlot::TulmexClientSlot(std::optional<TulmexConfig> settings)
    : settings_(std::move(settings)) {}

asio::awaitable<std::shared_ptr<TulmexClient>> TulmexClientSlot::get() {
    auto executor = co_await asio::this_coro::executor;
    // From here to the return nothing suspends, so coroutines on one thread cannot create two
    // clients. The settings are copied, which lets a client made after close() use them again; a
    // client that is merely disconnected is reconnected, not replaced.
    if (!client_) client_ = std::make_shared<TulmexClient>(settings_);
    if (!client_->is_connected()) client_->connect(executor);
    co_return client_;
}

asio::awaitable<void> TulmexClientSlot::close() {
    // The slot is emptied before the wait, so a get() in the meantime makes a new client instead
    // of returning the one being closed. The local pointer keeps the old one alive until its
    // close() is done.
    if (std::shared_ptr<TulmexClient> client = std::exchange(client_, nullptr))
        co_await client->close();
}

TulmexClientSlot& tulmex_client_slot() {
    // One slot for the whole process, constructed without settings, so its client takes its
    // configuration from the environment when get() first creates it.
    static TulmexClientSlot slot;
    return slot;
}

asio::awaitable<std::shared_ptr<TulmexClient>> get_tulmex_client() {
    return tulmex_client_slot().get();
}

asio::awaitable<void> close_tulmex_client() {
    return tulmex_client_slot().close();
}

}  // namespace ombrel::integrations
