// The HTTP client: requests over pooled connections, with the limits of each phase.
#include "platform/http/client/http_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <set>

#include "platform/http/client/connection.hpp"
#include "platform/http/client/pool.hpp"
#include "platform/http/client/target.hpp"

namespace ombrel::http::client {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using detail::Connection;
using detail::Lease;
using detail::OutgoingRequest;

// Runs each request as a free coroutine, perform(), which shares ownership of the client's Impl,
// so the HttpClient may be moved or destroyed meanwhile. It resolves the URL, builds the message,
// leases a slot for the origin from the pool, opens a connection if the lease brought none, and
// exchanges on it, all under one deadline. Each Impl is also registered with a service of its
// event loop, whose shutdown makes it abandon the pool.
bool is_token(std::string_view s) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(c) != std::string_view::npos;
    });
}

// A value with CR or LF would let it smuggle further fields into the request. The text
// names the field only: the value may be a secret.
void check_field(std::string_view name, std::string_view value) {
    if (!is_token(name)) throw TransportError(fmt::format("Invalid header name '{}'", name));
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw TransportError(fmt::format("Invalid characters in the value of header '{}'", name));
}

// Methods that perform() may send again even when the first copy was fully written. POST, PATCH
// and unknown methods are not among them.
bool is_idempotent(bhttp::verb v) {
    using bhttp::verb;
    return v == verb::get || v == verb::head || v == verb::put || v == verb::delete_ ||
           v == verb::options || v == verb::trace;
}

}  // namespace

// Lets the clients of one event loop drop their sockets while the loop is shutting down, so
// a client that outlives its loop (a process-wide one, say) never touches a dead loop.
class LoopRegistry : public asio::execution_context::service {
  public:
    // The key by which use_service finds or creates the one registry of an execution context.
    static inline asio::execution_context::id id;
    explicit LoopRegistry(asio::execution_context& context) : service(context) {}
    void add(HttpClient::Impl* impl) { impls_.insert(impl); }
    void remove(HttpClient::Impl* impl) { impls_.erase(impl); }

  private:
    void shutdown() override;
    std::set<HttpClient::Impl*> impls_;
};

// Held by shared_ptr, so its address stays the same when the HttpClient moves; the registry relies
// on that, as it stores raw pointers.
class HttpClient::Impl {
  public:
    Impl(asio::any_io_executor executor, ClientOptions options)
        : executor_(std::move(executor)),
          options_(std::move(options)),
          pool_(executor_, options_.max_connections_per_origin, options_.keep_alive_expiry) {
        // Defaults are checked once here, so build() checks only the request's own fields. A throw
        // at this point comes before add(), leaving no dangling pointer in the registry.
        for (const auto& [name, value] : options_.default_headers) check_field(name, value);
        // The timer services must be registered before ours: services shut down newest
        // first, and ours has to drop its sockets before the loop abandons its operations.
        asio::steady_timer probe(executor_);
        registry_ =
            &asio::use_service<LoopRegistry>(asio::query(executor_, asio::execution::context));
        registry_->add(this);
    }
    ~Impl() {
        if (registry_) registry_->remove(this);
    }

    void abandon() {
        // Runs while shutdown() walks the registry's set. Clearing the pointer keeps a later ~Impl
        // from touching that set or a service that is gone.
        registry_ = nullptr;
        closed_ = true;
        pool_.abandon();
    }

    void close() {
        // perform() reads this flag only at its start; what happens to requests past that point is
        // up to the pool.
        closed_ = true;
        pool_.close();
    }

    OutgoingRequest build(const std::string& method, const Target& target,
                          const RequestOptions& request) const {
        OutgoingRequest req;
        // The lookup is case-sensitive: "get" is unknown, goes out unchanged as a custom method
        // and does not count as idempotent.
        const bhttp::verb verb = bhttp::string_to_verb(method);
        if (verb == bhttp::verb::unknown) {
            if (!is_token(method)) throw TransportError(fmt::format("Invalid method '{}'", method));
            req.method_string(method);
        } else {
            req.method(verb);
        }
        req.target(target.request_target);
        req.version(11);
        for (const auto& [name, value] : options_.default_headers) {
            // A default "Accept" gives way to a request's "accept". Since insert() appends rather
            // than replaces, two request fields of the same name are both sent.
            const bool overridden =
                std::any_of(request.headers.begin(), request.headers.end(),
                            [&](const auto& h) { return same_field_name(h.first, name); });
            if (!overridden) req.insert(name, value);
        }
        for (const auto& [name, value] : request.headers) {
            check_field(name, value);
            req.insert(name, value);
        }
        if (req.find(bhttp::field::host) == req.end())
            req.set(bhttp::field::host, target.host_field);
        if (req.find(bhttp::field::user_agent) == req.end())
            req.set(bhttp::field::user_agent, "tulmex-ombrel");
        if (request.body) {
            req.body() = *request.body;
            // Must follow the assignment of the body, whose size it turns into the Content-Length:
            // "hello" gives 5.
            req.prepare_payload();
        } else if (verb == bhttp::verb::post || verb == bhttp::verb::put ||
                   verb == bhttp::verb::patch) {
            // These methods normally carry a body, so its absence is stated as a length of zero;
            // some servers refuse them without a length.
            req.content_length(0);
        }
        return req;
    }

    std::unique_ptr<Connection> new_connection(const Target& target) {
        if (!target.tls) return std::make_unique<Connection>(executor_, nullptr);
        // Built on the first https request and then shared by later connections. If building
        // throws, tls_ stays null and the next https request tries again.
        if (!tls_) tls_ = make_tls_context();
        return std::make_unique<Connection>(executor_, tls_.get());
    }

    std::unique_ptr<asio::ssl::context> make_tls_context() const {
        auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
        boost::system::error_code ec;
        // A given PEM replaces the system's store rather than adding to it.
        if (options_.ca_certificates_pem)
            ctx->add_certificate_authority(asio::buffer(*options_.ca_certificates_pem), ec);
        else
            ctx->set_default_verify_paths(ec);
        if (ec)
            throw TransportError(fmt::format("Cannot load trusted certificates: {}", ec.message()));
        return ctx;
    }

    // Members are initialized in this order, and pool_ is built from executor_ and options_, so
    // both must stay above it.
    asio::any_io_executor executor_;
    ClientOptions options_;
    detail::Pool pool_;
    std::unique_ptr<asio::ssl::context> tls_;
    LoopRegistry* registry_ = nullptr;
    bool closed_ = false;
};

void LoopRegistry::shutdown() {
    // abandon() does not call remove(), so the set is not changed while it is being walked.
    for (HttpClient::Impl* impl : impls_) impl->abandon();
    impls_.clear();
}

namespace {

// Parameters are taken by value because they live in the coroutine's frame; references could
// dangle once the caller's arguments are gone.
asio::awaitable<Response> perform(std::shared_ptr<HttpClient::Impl> self, std::string method,
                                  std::string url, RequestOptions options) {
    // An awaitable starts only when awaited, so this tests the state at that moment, not when
    // request() was called.
    if (self->closed_) throw TransportError("The HTTP client is closed");
    const ClientOptions& settings = self->options_;
    const Target target = make_target(resolve_url(settings.base_url, url), options.params);
    // Built before acquire(), so an invalid method or header fails without taking a slot.
    const OutgoingRequest request = self->build(method, target, options);
    const bool head = request.method() == bhttp::verb::head;
    // One deadline for all of it: the wait for a slot, a retry on a fresh connection, the
    // connect, the exchange.
    const detail::Deadline deadline(settings.deadline);
    const detail::ExchangeLimits limits{settings.timeouts, deadline, settings.max_body_bytes,
                                        settings.max_header_bytes};
    // The scheme is part of the key, so a plain connection is never handed to an https request for
    // the same host and port.
    const std::string origin = (target.tls ? "https://" : "http://") + target.peer();

    Lease lease = co_await self->pool_.acquire(
        origin, target.peer(), deadline.bound(Phase::POOL_WAIT, settings.timeouts.pool_wait));
    bool fresh = lease.connection == nullptr;
    // Runs at most twice: the second pass has fresh set, which makes stale false and rethrows any
    // TransportError.
    for (;;) {
        if (!lease.connection) {
            lease.connection = self->new_connection(target);
            co_await lease.connection->open(
                target, deadline.bound(Phase::CONNECT, settings.timeouts.connect),
                settings.verify_certificates);
        }
        // Only TransportError is considered for a retry; time-outs and cancellation leave at once.
        try {
            Response response = co_await lease.connection->exchange(request, target, limits, head);
            lease.reusable = lease.connection->reusable();
            response.url = target.url;
            co_return response;
        } catch (const TransportError&) {
            // A pooled connection the server had already closed while idle: try once more on
            // a new one. Requests that may not be repeated only when they never left.
            const Connection& c = *lease.connection;
            // Say a pooled connection is reset before any answer byte: a GET is repeated, but a
            // POST only if the write itself failed. After a successful write the server may
            // already have acted on it.
            const bool stale = !fresh && c.failed_before_answer() &&
                               (is_idempotent(request.method()) || c.failed_in_send());
            if (!stale) throw;
        }
        // The retry happens outside the handler because co_await is not allowed inside a catch
        // block. Only the connection is dropped; the lease is kept, so there is no second wait for
        // a slot.
        lease.connection.reset();
        fresh = true;
    }
}

}  // namespace

HttpClient::HttpClient(asio::any_io_executor executor, ClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options))) {}

HttpClient::HttpClient(HttpClient&&) noexcept = default;

// The old Impl is closed first, since running requests may keep it alive after the handle lets go.
// Without the self-check, a self-move would close the client.
HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
    if (this != &other) {
        close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

HttpClient::~HttpClient() {
    close();
}

asio::awaitable<Response> HttpClient::request(std::string method, std::string url,
                                              RequestOptions options) {
    // Not a coroutine itself: the request must not depend on this object staying alive.
    return perform(impl_, std::move(method), std::move(url), std::move(options));
}

asio::awaitable<Response> HttpClient::get(std::string url, RequestOptions options) {
    return perform(impl_, "GET", std::move(url), std::move(options));
}

// Takes the same steps as perform() but without extra query parameters.
std::string HttpClient::resolve(std::string_view url) const {
    return make_target(resolve_url(impl_->options_.base_url, url)).url;
}

void HttpClient::close() {
    // Null after a move, which is why the destructor can call this on a moved-from client.
    if (impl_) impl_->close();
}

bool HttpClient::is_closed() const {
    // A moved-from client counts as closed.
    return !impl_ || impl_->closed_;
}

const ClientOptions& HttpClient::options() const {
    return impl_->options_;
}

PoolStats HttpClient::pool_stats() const {
    return impl_ ? impl_->pool_.stats() : PoolStats{};
}

}  // namespace ombrel::http::client
