// The CORS policy: parsing the origin list, matching origins and answering preflights.
#include "platform/http/cors.hpp"

#include <algorithm>
#include <array>

#include "platform/support/trim.hpp"

namespace ombrel::http {

namespace {

// Decides whether a browser page from another origin may read the service's answers, and writes
// the headers that say so. The factories fix the kind and the list, and the const methods then
// only read them. preflight() answers a browser's preliminary OPTIONS request itself, while
// apply() adds headers to an ordinary answer; both ask allows() before add_allow_origin() writes
// anything. Both also mark the answer as varying by Origin, so that a shared cache does not hand
// one site's answer to another.
constexpr std::string_view ALL_METHODS = "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT";
constexpr std::string_view HTTP_SCHEME = "http://";

void add_vary_origin(Headers& headers) {
    const std::string* vary = find_header(headers, "Vary");
    if (!vary) {
        headers.emplace_back("Vary", "Origin");
    } else if (vary->find("Origin") == std::string::npos) {
        // Keeps what the header already names: "Accept-Encoding" becomes "Accept-Encoding,
        // Origin". A second call finds Origin there and changes nothing.
        set_header(headers, "Vary", *vary + ", Origin");
    }
}

// The view points into the request's own header, so it must not outlive the request. A missing
// Host gives an empty view, which allows() never takes for the service's own origin.
std::string_view host_of(const Request& req) {
    const std::string* host = req.header("Host");
    return host ? std::string_view(*host) : std::string_view();
}

// "http://" + a loopback host + an optional ":port", as browsers write such an origin.
bool is_loopback_origin(std::string_view origin) {
    if (!origin.starts_with(HTTP_SCHEME)) return false;
    origin.remove_prefix(HTTP_SCHEME.size());
    constexpr std::array<std::string_view, 3> HOSTS{"127.0.0.1", "localhost", "[::1]"};
    for (std::string_view host : HOSTS) {
        if (!origin.starts_with(host)) continue;
        std::string_view rest = origin.substr(host.size());
        if (rest.empty()) return true;
        // The host must end here or go on with a port: "localhost.example" starts with "localhost"
        // but leaves ".example" and is refused.
        if (rest.front() != ':') return false;
        rest.remove_prefix(1);
        // One to five digits: ":8000" passes, a bare ":" does not.
        return !rest.empty() && rest.size() <= 5 &&
               std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

}  // namespace

CorsPolicy CorsPolicy::local_origins() {
    CorsPolicy p;
    p.kind_ = Kind::LOCAL;
    return p;
}

CorsPolicy CorsPolicy::from_origins_text(std::string_view text) {
    CorsPolicy p;
    // Only the exact text "*" opens the policy to all; in a longer list "*" is an ordinary entry.
    if (text == "*") {
        p.kind_ = Kind::ANY;
        return p;
    }
    p.kind_ = Kind::LISTED;
    for (;;) {
        auto comma = text.find(',');
        // For "a, b" the first turn stores "a" and leaves " b", which the second stores as "b".
        // Without a comma, substr takes the whole rest, so the last piece is stored before the
        // loop ends.
        p.origins_.emplace_back(support::trim_blanks(text.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return p;
}

bool CorsPolicy::allows(std::string_view origin, std::string_view host) const {
    switch (kind_) {
        case Kind::NONE:
            return false;
        case Kind::ANY:
            return true;
        case Kind::LOCAL:
            // A page from the service itself names the host it talks to; over plain HTTP, since
            // the service speaks nothing else.
            return is_loopback_origin(origin) ||
                   (!host.empty() && origin.starts_with(HTTP_SCHEME) &&
                    origin.substr(HTTP_SCHEME.size()) == host);
        // The comparison is exact, so scheme, letter case and port must all agree with the entry.
        case Kind::LISTED:
            // An empty piece from a doubled comma is in the list but stands for no origin.
            return !origin.empty() &&
                   std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
    }
    return false;
}

void CorsPolicy::add_allow_origin(Headers& headers, const std::string& origin) const {
    if (kind_ == Kind::ANY) {
        set_header(headers, "Access-Control-Allow-Origin", "*");
        return;
    }
    // Names the one origin that asked, because browsers refuse "*" for requests with credentials.
    // The caller must have checked the origin with allows() first.
    set_header(headers, "Access-Control-Allow-Origin", origin);
    set_header(headers, "Access-Control-Allow-Credentials", "true");
}

std::optional<Response> CorsPolicy::preflight(const Request& req) const {
    if (!enabled() || req.method != "OPTIONS") return std::nullopt;
    const std::string* origin = req.header("Origin");
    if (!origin || !req.header("Access-Control-Request-Method")) return std::nullopt;
    Response res;
    // Set before the decision, so that the 400 carries it too.
    add_vary_origin(res.headers);
    if (!allows(*origin, host_of(req))) {
        res.status = 400;
        res.content_type = "text/plain; charset=utf-8";
        res.body = "Disallowed CORS origin";
        return res;
    }
    res.status = 200;
    res.content_type = "text/plain; charset=utf-8";
    res.body = "OK";
    add_allow_origin(res.headers, *origin);
    res.headers.emplace_back("Access-Control-Allow-Methods", std::string(ALL_METHODS));
    if (const std::string* asked = req.header("Access-Control-Request-Headers"))
        res.headers.emplace_back("Access-Control-Allow-Headers", *asked);
    res.headers.emplace_back("Access-Control-Max-Age", std::to_string(MAX_AGE_SECONDS));
    return res;
}

void CorsPolicy::apply(const Request& req, Response& res) const {
    if (!enabled()) return;
    // The answer depends on the Origin header whether or not this request has one.
    add_vary_origin(res.headers);
    const std::string* origin = req.header("Origin");
    // A refused origin leaves the status and body as they are; the browser withholds the answer
    // from the page because the allowing header is absent.
    if (!origin || !allows(*origin, host_of(req))) return;
    add_allow_origin(res.headers, *origin);
}

}  // namespace ombrel::http
