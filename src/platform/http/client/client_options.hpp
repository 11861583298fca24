#pragma once
// Settings of an HttpClient and of one request.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::http::client {

// Header fields in order; names compare without regard to case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// ASCII case-insensitive comparison of field names.
bool same_field_name(std::string_view a, std::string_view b);

// A limit in seconds as a duration. Infinity and values beyond a century mean unlimited
// (Timeouts::unlimited). Throws ValueError for NaN or a negative value.
std::chrono::nanoseconds limit_from_seconds(double seconds);

// One limit per phase of an exchange (see Phase). `unlimited` means no time-out at all.
struct Timeouts {
    static constexpr std::chrono::nanoseconds unlimited = std::chrono::nanoseconds::max();

    std::chrono::nanoseconds connect = std::chrono::seconds(30);
    std::chrono::nanoseconds send = std::chrono::seconds(30);
    std::chrono::nanoseconds read = std::chrono::seconds(30);
    std::chrono::nanoseconds pool_wait = std::chrono::seconds(30);

    // The same limit for every phase, in seconds, as limit_from_seconds reads it.
    static Timeouts uniform(double seconds);
};

struct ClientOptions {
    // Relative request URLs are resolved against this one (RFC 3986). Empty: requests must
    // give absolute URLs.
    std::string base_url;
    // Sent with every request unless the request sets a field of the same name.
    Headers default_headers;
    Timeouts timeouts;
    // The whole of one request, from waiting for a connection to the last byte of the answer.
    // The phase limits bound each wait; this bounds their sum, so that a peer trickling its
    // answer a byte at a time cannot hold a request for ever. Ends in TimeoutError (DEADLINE).
    std::chrono::nanoseconds deadline = Timeouts::unlimited;
    // Connections open at once to one origin (scheme, host, port); further requests wait.
    std::size_t max_connections_per_origin = 10;
    // A pooled connection idle for longer than this is closed instead of reused.
    std::chrono::nanoseconds keep_alive_expiry = std::chrono::seconds(5);
    // An answer whose body is larger fails with TransportError instead of filling memory;
    // a chunked body is cut off as soon as it grows past the limit.
    std::uint64_t max_body_bytes = 64ull << 20;
    std::uint32_t max_header_bytes = 64u << 10;
    // https: check the server's certificate chain and host name. Turning it off is for tests.
    bool verify_certificates = true;
    // PEM certificates to trust instead of the system's store (a private CA).
    std::optional<std::string> ca_certificates_pem;
};

struct RequestOptions {
    // Added to (and overriding) the default headers for this request.
    Headers headers;
    // Query parameters appended to the URL's own, percent-encoded.
    std::vector<std::pair<std::string, std::string>> params;
    // Sent with a Content-Length; absent means no body.
    std::optional<std::string> body;
};

}  // namespace ombrel::http::client
