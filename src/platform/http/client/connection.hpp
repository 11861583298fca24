#pragma once
// One HTTP/1.1 connection (plain or TLS) and one exchange on it. Internal to the client: it
// pulls in Asio and Beast, so only the client's sources include it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>

#include "platform/http/client/client_options.hpp"
#include "platform/http/client/client_response.hpp"
#include "platform/http/client/deadline.hpp"
#include "platform/http/client/target.hpp"

namespace ombrel::http::client::detail {

using OutgoingRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct ExchangeLimits {
    Timeouts timeouts;
    Deadline deadline;  // of the whole request; cuts each phase's limit short
    std::uint64_t max_body_bytes = 0;
    std::uint32_t max_header_bytes = 0;
};

class Connection {
  public:
    // `tls` is null for plain http; it must outlive the connection.
    Connection(const boost::asio::any_io_executor& executor, boost::asio::ssl::context* tls);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Resolves, connects and (for https) handshakes, all within `wait`. `verify` checks the
    // certificate chain and that it names `target.host`.
    // Throws TimeoutError (CONNECT or DEADLINE) or TransportError.
    boost::asio::awaitable<void> open(const Target& target, const PhaseWait& wait, bool verify);

    // Writes `request` and reads the answer to it. Interim answers (1xx) are skipped: the
    // final one follows them on the connection. `head`: the answer has no body.
    // Throws TimeoutError (SEND, READ or DEADLINE) or TransportError, also for an answer
    // whose status is outside 100-599 or that switches protocols (101); cancellation by the
    // caller surfaces as boost::system::system_error(operation_aborted).
    boost::asio::awaitable<Response> exchange(const OutgoingRequest& request, const Target& target,
                                              const ExchangeLimits& limits, bool head);

    // The last exchange ended cleanly and both sides allow another on this connection.
    bool reusable() const { return reusable_; }
    // The last exchange failed before any byte of an answer arrived, in a way that an idle
    // connection closed by the peer produces. `in_send`: it failed while writing.
    bool failed_before_answer() const { return failed_before_answer_; }
    bool failed_in_send() const { return failed_in_send_; }

    std::chrono::steady_clock::time_point idle_since;

  private:
    boost::beast::tcp_stream& tcp();

    std::unique_ptr<boost::beast::tcp_stream> plain_;
    std::unique_ptr<boost::asio::ssl::stream<boost::beast::tcp_stream>> tls_;
    boost::beast::flat_buffer buffer_;
    bool reusable_ = false;
    bool failed_before_answer_ = false;
    bool failed_in_send_ = false;
};

}  // namespace ombrel::http::client::detail
