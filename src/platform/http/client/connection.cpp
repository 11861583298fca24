// One client connection: connecting, TLS, writing the request and reading the answer.
#include "platform/http/client/connection.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>
#include <tuple>

#include "platform/http/client/client_error.hpp"

namespace ombrel::http::client::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;
using Parser = bhttp::response_parser<bhttp::string_body>;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

bool unlimited(nanoseconds limit) {
    return limit == Timeouts::unlimited;
}

void set_expiry(beast::tcp_stream& stream, nanoseconds limit) {
    if (unlimited(limit))
        stream.expires_never();
    else
        stream.expires_after(limit);
}

// The errors by which a peer that dropped an idle keep-alive connection shows itself.
bool peer_went_away(const error_code& ec) {
    return ec == bhttp::error::end_of_stream || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe || ec == asio::error::eof ||
           ec == ssl::error::stream_truncated;
}

std::string describe(const error_code& ec, Phase phase, const Target& target,
                     const ExchangeLimits* limits) {
    const std::string peer = target.peer();
    if (limits && ec == bhttp::error::body_limit)
        return fmt::format("The answer from {} has a body larger than the limit of {} bytes", peer,
                           limits->max_body_bytes);
    if (limits && ec == bhttp::error::header_limit)
        return fmt::format("The answer from {} has a header larger than the limit of {} bytes",
                           peer, limits->max_header_bytes);
    if (ec == bhttp::error::end_of_stream)
        return fmt::format("{} closed the connection without answering", peer);
    if (ec == bhttp::error::partial_message)
        return fmt::format("{} closed the connection in the middle of the answer", peer);
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category())
        return fmt::format("Invalid HTTP answer from {}: {}", peer, ec.message());
    if (ec.category() == asio::error::get_ssl_category() || ec == ssl::error::stream_truncated)
        return fmt::format("TLS failure with {}: {}", peer, ec.message());
    const char* doing = phase == Phase::CONNECT ? "connecting to"
                        : phase == Phase::SEND  ? "sending the request to"
                                                : "reading the answer from";
    return fmt::format("{} ({} {})", ec.message(), doing, peer);
}

[[noreturn]] void fail(const error_code& ec, const PhaseWait& wait, const Target& target,
                       const ExchangeLimits* limits = nullptr) {
    if (ec == beast::error::timeout) throw wait.timed_out(target.peer());
    // The caller cancelled us: not a transport failure, so it must not look like one.
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    throw TransportError(describe(ec, wait.phase, target, limits));
}

asio::awaitable<tcp::resolver::results_type> resolve(const Target& target,
                                                     Clock::time_point deadline,
                                                     const PhaseWait& wait) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    const std::string port = std::to_string(target.port);
    std::tuple<error_code, tcp::resolver::results_type> outcome;
    if (unlimited(wait.limit)) {
        outcome = co_await resolver.async_resolve(target.host, port, as_result);
    } else {
        // The resolver has no time-out of its own; race it against the connect deadline.
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(executor, deadline);
        auto first = co_await (resolver.async_resolve(target.host, port, as_result) ||
                               timer.async_wait(as_result));
        if (first.index() == 1) throw wait.timed_out(target.peer());
        outcome = std::get<0>(std::move(first));
    }
    auto& [ec, results] = outcome;
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec)
        throw TransportError(
            fmt::format("Cannot resolve host '{}': {}", target.host, ec.message()));
    co_return results;
}

template <class Stream>
asio::awaitable<error_code> write_request(Stream& stream, const OutgoingRequest& request) {
    auto [ec, n] = co_await bhttp::async_write(stream, request, as_result);
    co_return ec;
}

template <class Stream>
asio::awaitable<error_code> read_some(Stream& stream, beast::flat_buffer& buffer, Parser& parser) {
    auto [ec, n] = co_await bhttp::async_read_some(stream, buffer, parser, as_result);
    co_return ec;
}

}  // namespace

Connection::Connection(const asio::any_io_executor& executor, ssl::context* tls) {
    if (tls)
        tls_ = std::make_unique<ssl::stream<beast::tcp_stream>>(executor, *tls);
    else
        plain_ = std::make_unique<beast::tcp_stream>(executor);
}

Connection::~Connection() = default;

beast::tcp_stream& Connection::tcp() {
    return tls_ ? tls_->next_layer() : *plain_;
}

asio::awaitable<void> Connection::open(const Target& target, const PhaseWait& wait, bool verify) {
    const auto deadline =
        unlimited(wait.limit) ? Clock::time_point::max() : Clock::now() + wait.limit;
    auto endpoints = co_await resolve(target, deadline, wait);

    auto& stream = tcp();
    if (unlimited(wait.limit))
        stream.expires_never();
    else
        stream.expires_at(deadline);
    auto [ec, endpoint] = co_await stream.async_connect(endpoints, as_result);
    if (ec) fail(ec, wait, target);
    error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);

    if (tls_) {
        error_code not_ip;
        asio::ip::make_address(target.host, not_ip);
        // Name-based virtual hosts pick their certificate by SNI; addresses carry no name.
        if (not_ip && !SSL_set_tlsext_host_name(tls_->native_handle(), target.host.c_str()))
            throw TransportError(
                fmt::format("TLS failure with {}: cannot set the server name", target.peer()));
        if (verify) {
            tls_->set_verify_mode(ssl::verify_peer);
            tls_->set_verify_callback(ssl::host_name_verification(target.host));
        } else {
            tls_->set_verify_mode(ssl::verify_none);
        }
        auto [hec] = co_await tls_->async_handshake(ssl::stream_base::client, as_result);
        if (hec) fail(hec, wait, target);
    }
    stream.expires_never();
}

asio::awaitable<Response> Connection::exchange(const OutgoingRequest& request, const Target& target,
                                               const ExchangeLimits& limits, bool head) {
    reusable_ = false;
    failed_before_answer_ = false;
    failed_in_send_ = false;
    auto& stream = tcp();

    const PhaseWait send = limits.deadline.bound(Phase::SEND, limits.timeouts.send);
    set_expiry(stream, send.limit);
    // if/else rather than ?: since GCC 12 miscompiles co_await in both arms of a conditional.
    error_code ec;
    if (tls_)
        ec = co_await write_request(*tls_, request);
    else
        ec = co_await write_request(*plain_, request);
    if (ec) {
        failed_in_send_ = true;
        failed_before_answer_ = true;
        fail(ec, send, target, &limits);
    }

    // Interim answers (100 Continue, 103 Early Hints...) come before the final one on the same
    // connection: each gets a parser of its own, and only the final answer is handed back.
    // Taking an interim answer for the final one would leave the real answer to be read by
    // the next request on this connection.
    bool interim_seen = false;
    std::optional<Parser> parser;
    for (;;) {
        parser.emplace();
        parser->body_limit(limits.max_body_bytes);
        parser->header_limit(limits.max_header_bytes);
        if (head) parser->skip(true);
        // One read at a time, so the read limit bounds each wait for data rather than the
        // whole answer: a large answer that keeps flowing is not cut off (the deadline is
        // what bounds the whole).
        while (!parser->is_done()) {
            const PhaseWait read = limits.deadline.bound(Phase::READ, limits.timeouts.read);
            set_expiry(stream, read.limit);
            if (tls_)
                ec = co_await read_some(*tls_, buffer_, *parser);
            else
                ec = co_await read_some(*plain_, buffer_, *parser);
            if (ec) {
                // Only a connection on which nothing at all came back may have been stale.
                failed_before_answer_ = !interim_seen && !parser->got_some() &&
                                        buffer_.size() == 0 && peer_went_away(ec);
                fail(ec, read, target, &limits);
            }
        }
        const unsigned status = parser->get().result_int();
        if (status < 100 || status > 599)
            throw TransportError(
                fmt::format("Invalid HTTP answer from {}: status {} is outside 100-599",
                            target.peer(), status));
        if (status == 101)
            throw TransportError(
                fmt::format("{} switched protocols (101), which an HTTP/1.1 exchange cannot follow",
                            target.peer()));
        if (status >= 200) break;
        interim_seen = true;
    }
    stream.expires_never();

    const bool keep_alive = parser->keep_alive();
    auto message = parser->release();
    Response response;
    response.status = static_cast<int>(message.result_int());
    response.reason = std::string(message.reason());
    for (const auto& field : message)
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    response.body = std::move(message.body());
    // Bytes beyond the answer mean the peer and we disagree on framing: do not reuse.
    reusable_ = keep_alive && buffer_.size() == 0;
    co_return response;
}

}  // namespace ombrel::http::client::detail
