// URL resolution against a base and the parts of an absolute URL.
#include "platform/http/client/target.hpp"

#include <fmt/format.h>
#include <boost/url.hpp>
#include <charconv>

#include "platform/http/client/client_error.hpp"

namespace ombrel::http::client {
namespace urls = boost::urls;

std::string resolve_url(std::string_view base, std::string_view reference) {
    auto ref = urls::parse_uri_reference(reference);
    if (!ref)
        throw TransportError(fmt::format("Invalid URL '{}': {}", reference, ref.error().message()));
    // Returned as written, with the base not even parsed. Schemes other than http and https pass
    // here too; make_target rejects them.
    if (ref->has_scheme()) return std::string(ref->buffer());
    if (base.empty())
        throw TransportError(fmt::format("Relative URL '{}' without a base URL", reference));
    auto absolute = urls::parse_uri(base);
    if (!absolute)
        throw TransportError(
            fmt::format("Invalid base URL '{}': {}", base, absolute.error().message()));
    urls::url dest;
    if (auto r = urls::resolve(*absolute, *ref, dest); !r)
        throw TransportError(fmt::format("Cannot resolve '{}' against '{}': {}", reference, base,
                                         r.error().message()));
    return std::string(dest.buffer());
}

// A colon in the host marks an IPv6 address, which needs brackets to keep its port apart: "::1"
// with 8080 gives "[::1]:8080".
std::string Target::peer() const {
    return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port)
                                               : fmt::format("{}:{}", host, port);
}

Target make_target(std::string_view absolute_url,
                   const std::vector<std::pair<std::string, std::string>>& params) {
    auto parsed = urls::parse_uri(absolute_url);
    if (!parsed)
        throw TransportError(
            fmt::format("Invalid URL '{}': {}", absolute_url, parsed.error().message()));
    // An owned copy, because the parsed view cannot be edited and the steps below change the URL.
    urls::url u(*parsed);
    Target t;
    if (u.scheme_id() == urls::scheme::https)
        t.tls = true;
    else if (u.scheme_id() != urls::scheme::http)
        throw TransportError(
            fmt::format("Unsupported URL scheme '{}' in '{}'", u.scheme(), absolute_url));
    if (!u.has_authority() || u.encoded_host().empty())
        throw TransportError(fmt::format("URL without a host: '{}'", absolute_url));
    if (u.host_type() == urls::host_type::ipv6)
        t.host = u.host_ipv6_address().to_string();
    else
        t.host = u.host_address();
    const std::uint16_t default_port = t.tls ? 443 : 80;
    if (u.has_port() && !u.port().empty()) {
        const std::string_view digits = u.port();
        unsigned value = 0;
        // A number too large for `unsigned` sets `ec`; 65536 parses but fails the range check, and
        // so does 0.
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 ||
            value > 65535)
            throw TransportError(fmt::format("Invalid port in URL '{}'", absolute_url));
        t.port = static_cast<std::uint16_t>(value);
    } else {
        t.port = default_port;
    }
    t.host_field = std::string(u.encoded_host());
    if (t.port != default_port) t.host_field += fmt::format(":{}", t.port);

    // Must come before request_target and url are built, as both include the parameters:
    // "/items?page=2" with q=x becomes "/items?page=2&q=x".
    for (const auto& [key, value] : params) u.params().append({key, value});
    u.remove_fragment();
    u.remove_userinfo();
    t.request_target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
    // True for an empty query as well, so "/a?" keeps its question mark.
    if (u.has_query()) {
        t.request_target += '?';
        t.request_target += u.encoded_query();
    }
    t.url = std::string(u.buffer());
    return t;
}

}  // namespace ombrel::http::client
