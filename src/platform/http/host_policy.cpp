// The Host check: which names pass for a bound address.
#include "platform/http/host_policy.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>

#include "platform/http/server.hpp"

namespace ombrel::http {

namespace {

namespace ip = boost::asio::ip;

bool is_hex(char c) {
    // The cast matters: isxdigit is undefined for a negative char, which a byte above 127 can be.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// reg-name of RFC 3986: unreserved characters, sub-delimiters and percent-encoded octets.
bool is_reg_name(std::string_view s) {
    static constexpr std::string_view other = "-._~!$&'()*+,;=";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (std::isalnum(static_cast<unsigned char>(c)) || other.find(c) != other.npos) continue;
        // Both digits must lie inside the text: "%41" passes and "%4" does not. The loop's own
        // step skips the percent sign's place, so only two more are added.
        if (c == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// Reads literal addresses only and looks no name up; a host name gives nothing.
std::optional<ip::address> address_of(const std::string& name) {
    boost::system::error_code ec;
    auto a = ip::make_address(name, ec);
    if (ec) return std::nullopt;
    return a;
}

// The name of a Host value ("Name:8000", "[::1]"): lower-cased, an IPv6 address without its
// brackets and in its canonical form. Nothing when the value is not host[:port].
std::optional<std::string> name_of(std::string_view value) {
    std::string_view host = value, port;
    if (value.starts_with('[')) {
        auto close = value.find(']');
        if (close == value.npos) return std::nullopt;
        host = value.substr(1, close - 1);
        std::string_view rest = value.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        port = rest.empty() ? rest : rest.substr(1);
        boost::system::error_code ec;
        auto v6 = ip::make_address_v6(std::string(host), ec);
        if (ec) return std::nullopt;
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        // Printing the parsed address gives each spelling one form: "[0:0:0:0:0:0:0:1]:8000"
        // becomes "::1", ready to compare with bound_.
        return v6.to_string();
    }
    // Splits at the first colon, so an IPv6 address without brackets leaves a colon in the port
    // and fails the digit check below.
    if (auto colon = value.find(':'); colon != value.npos) {
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    if (!is_reg_name(host) ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::string name(host);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

HostPolicy::HostPolicy(std::string_view bound_address, const std::vector<std::string>& allowed,
                       std::string setting)
    : setting_(std::move(setting)) {
    auto bound = address_of(std::string(bound_address));
    if (!bound) {
        // A bound host name goes through the same normalising as a Host value, so that the two can
        // be compared as plain strings.
        bound_ = name_of(bound_address).value_or("");
    } else if (!bound->is_unspecified()) {
        bound_ = bound->to_string();
    }
    for (const std::string& entry : allowed) {
        if (entry == "*") {
            any_ = true;
            continue;
        }
        // The port of an entry is dropped: "Example:8000" is stored as "example" and matches on
        // every port.
        auto name = name_of(entry);
        if (!name || name->empty())
            throw ServerError("Invalid allowed host '" + entry + "': expected a host name");
        names_.push_back(std::move(*name));
    }
    if (allowed.empty()) any_ = !bound || !bound->is_loopback();
}

// Expects a name as name_of() returns it, lower-cased and without port or brackets.
bool HostPolicy::accepts(const std::string& name) const {
    if (any_ || name == "localhost") return true;
    if (auto a = address_of(name); a && a->is_loopback()) return true;
    // The empty test matters because a Host of ":8000" has an empty name, which would otherwise
    // equal an unset bound_.
    if (!bound_.empty() && name == bound_) return true;
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

// Returns the reason for refusing, or nothing when the request may go on. The count and form of
// the header are checked first, so even a policy that accepts any host refuses two Host headers or
// a malformed one.
std::optional<std::string> HostPolicy::refusal(unsigned version,
                                               std::span<const std::string_view> hosts) const {
    if (hosts.size() > 1) return "More than one Host header";
    if (hosts.empty()) {
        // Browsers always send Host, so an HTTP/1.0 request without one is no rebinding attempt.
        if (version >= 11) return "Missing Host header";
        return std::nullopt;
    }
    auto name = name_of(hosts.front());
    if (!name) return "Invalid Host header";
    if (accepts(*name)) return std::nullopt;
    return "Host '" + std::string(hosts.front()) + "' is not allowed: list its name in " +
           setting_ + " (comma-separated, or * for any host)";
}

}  // namespace ombrel::http
