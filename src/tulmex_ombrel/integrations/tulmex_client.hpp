#pragma once
// The client of the design tool's REST service: its two calls, the request loop with its
// attempts and pauses, and the process-wide instance that the service uses.
//
//   auto client = co_await get_tulmex_client();
//   DesignRuns runs = co_await client->get_design_pools();          // throws TulmexAPIError
//   DesignsOfRun pool = co_await client->get_design_pool_data(3);
//
// Every failure of an exchange reaches the caller as TulmexAPIError; the API key is sent only
// in the Authorization header and never written to a log.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/client/http_client.hpp"
#include "tulmex_ombrel/integrations/tulmex_config.hpp"
#include "tulmex_ombrel/integrations/tulmex_error.hpp"
#include "tulmex_ombrel/integrations/tulmex_models.hpp"

namespace ombrel::integrations {

// How the request loop waits between attempts. The default suspends only the waiting
// request, on a timer of its own executor.
using RetryPause = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

class TulmexClient {
  public:
    // With the given settings, or else those of the environment (TulmexConfig::from_environment,
    // which may throw ValueError). Does not connect. After failed attempt n (from 0) the loop
    // waits `pause_base` * 2^n through `pause`: 1 s, 2 s, 4 s... on a timer by default.
    explicit TulmexClient(std::optional<TulmexConfig> config = std::nullopt, RetryPause pause = {},
                          std::chrono::milliseconds pause_base = std::chrono::seconds(1));
    ~TulmexClient();
    TulmexClient(const TulmexClient&) = delete;
    TulmexClient& operator=(const TulmexClient&) = delete;

    const TulmexConfig& config() const { return config_; }
    // An open handle: connected, not closed, its event loop not gone.
    bool is_connected() const { return http_ && !http_->is_closed(); }

    // Opens a new HTTP handle (keep-alive pool, no redirects, the time-out for every phase,
    // the deadline of each attempt, the body limit, "Authorization: Bearer {api_key}" when a
    // key is set and not empty), replacing and closing an open one. Does not suspend. Throws
    // ValueError for an unusable time-out or deadline.
    void connect(const boost::asio::any_io_executor& executor);
    boost::asio::awaitable<void> connect();
    // Closes the handle and its connections, when one is open. Does not suspend.
    void close_now();
    boost::asio::awaitable<void> close();

    // The URL a request for `endpoint` goes to: unchanged when it begins with "http", else
    // resolved against the base URL (so "/x" replaces any path of the base). Throws
    // http::client::TransportError when that is impossible.
    std::string resolve_endpoint(std::string_view endpoint) const;

    // The request loop: connects when needed, then makes up to max_retries attempts.
    // Returns any final answer below 400 (redirects included, not followed). Throws
    // TulmexAPIError: "Tulmex API error: {status} - {detail}" at once for an answer of 400 to
    // 599; "Request timeout: {e}" when the last attempt ran out of a phase's time-out or of
    // its deadline; "Request error: {e}" when it failed in the exchange (an answer over the
    // body limit, or with a status outside 100-599, or a switch of protocols included);
    // "Request failed after retries" when no attempt was made. Other errors leave the loop
    // unconverted. The client may be closed or destroyed while a request runs.
    boost::asio::awaitable<http::client::Response> request(
        std::string method, std::string endpoint, http::client::RequestOptions options = {});

    // GET /experimental/designpool/ read as DesignRuns. Throws TulmexAPIError, among them
    // "Failed to parse design pools response: {e}".
    boost::asio::awaitable<DesignRuns> get_design_pools();
    // GET /experimental/designpool/{runid} read as DesignsOfRun. Throws TulmexAPIError, among
    // them "Failed to parse design pool response: {e}".
    boost::asio::awaitable<DesignsOfRun> get_design_pool_data(std::int64_t runid);

    // Connected for the lifetime of the scope, closed when it ends.
    class Scope {
      public:
        explicit Scope(TulmexClient& client) : client_(&client) {}
        Scope(Scope&& other) noexcept : client_(std::exchange(other.client_, nullptr)) {}
        Scope& operator=(Scope&&) = delete;
        ~Scope() {
            if (client_) client_->close_now();
        }
        TulmexClient& client() const { return *client_; }

      private:
        TulmexClient* client_;
    };
    boost::asio::awaitable<Scope> enter();

  private:
    TulmexConfig config_;
    std::chrono::milliseconds pause_base_;
    RetryPause pause_;
    std::shared_ptr<http::client::HttpClient> http_;
};

// Where the proxy takes its client from: made on first use from the slot's settings, or from
// the environment when it has none (nothing is kept when that fails, so a later get tries
// again), and connected whenever it has no open handle. Does not suspend before it returns, so
// concurrent first uses share one instance. On the event loop's thread only.
class TulmexClientSlot {
  public:
    explicit TulmexClientSlot(std::optional<TulmexConfig> settings = std::nullopt);
    TulmexClientSlot(const TulmexClientSlot&) = delete;
    TulmexClientSlot& operator=(const TulmexClientSlot&) = delete;

    boost::asio::awaitable<std::shared_ptr<TulmexClient>> get();
    // Closes and drops the client; the next get makes a new one.
    boost::asio::awaitable<void> close();

  private:
    std::optional<TulmexConfig> settings_;
    std::shared_ptr<TulmexClient> client_;
};

// The process-wide slot, without settings of its own: its client reads the environment.
TulmexClientSlot& tulmex_client_slot();

// tulmex_client_slot().get(): the process-wide client.
boost::asio::awaitable<std::shared_ptr<TulmexClient>> get_tulmex_client();

// Closes and drops the process-wide client; the next get_tulmex_client reads the environment
// again.
boost::asio::awaitable<void> close_tulmex_client();

}  // namespace ombrel::integrations
