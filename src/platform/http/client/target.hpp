#pragma once
// Where a request goes: URL resolution and the parts of an absolute http(s) URL that the
// connection and the request line need.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::http::client {

// Resolves `reference` against `base` as RFC 3986 section 5 does; a reference with a scheme
// stands alone and `base` may then be empty. Throws TransportError when either does not parse
// or a relative reference has no absolute base.
std::string resolve_url(std::string_view base, std::string_view reference);

struct Target {
    bool tls = false;
    std::string host;            // for name resolution and TLS: no brackets around IPv6
    std::uint16_t port = 0;      // the scheme's default when the URL has none
    std::string host_field;      // the Host header: host, and port when not the default
    std::string request_target;  // origin-form: path (at least "/") and query
    std::string url;             // the absolute URL without fragment or user information

    // "host:port": the pool key together with `tls`, and the peer name in error texts.
    std::string peer() const;
};

// Splits an absolute http or https URL and appends `params` (percent-encoded) to its query.
// Throws TransportError for other schemes, a missing host or an invalid port.
Target make_target(std::string_view absolute_url,
                   const std::vector<std::pair<std::string, std::string>>& params = {});

}  // namespace ombrel::http::client
