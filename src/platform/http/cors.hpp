#pragma once
// The cross-origin policy around the whole application: which origins may read answers, and the
// answers to preflight requests, which never reach the routes. Every method and every request
// header are allowed.
//
// Three kinds, because a browser page on any site can send requests to a service on the
// reader's own machine and, if allowed, read the answers:
//   local_origins()            pages served from this machine: http://127.0.0.1, http://localhost
//                              and http://[::1] on any port, and the service's own origin
//                              ("http://" + the request's Host). Credentials allowed.
//   from_origins_text("a, b")  exactly the listed origins. Credentials allowed.
//   from_origins_text("*")     any origin, answered with the literal "*" and without
//                              Access-Control-Allow-Credentials, so a browser lets no page read
//                              an answer to a request made with cookies or HTTP authentication.
//
//   app.set_cors(origins ? CorsPolicy::from_origins_text(origins) : CorsPolicy::local_origins());
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace ombrel::http {

class CorsPolicy {
  public:
    // No cross-origin access at all: no CORS header is ever added.
    CorsPolicy() = default;
    // Loopback origins on any port and the service's own origin.
    static CorsPolicy local_origins();
    // "*" allows every origin. Any other text is split at each ',' and each piece trimmed of
    // blanks; an empty piece stays in the list and matches no origin.
    static CorsPolicy from_origins_text(std::string_view text);

    bool enabled() const { return kind_ != Kind::NONE; }
    bool allows_any_origin() const { return kind_ == Kind::ANY; }
    const std::vector<std::string>& origins() const { return origins_; }
    // `host` is the request's Host header; only local_origins() reads it.
    bool allows(std::string_view origin, std::string_view host = {}) const;

    // OPTIONS with Origin and Access-Control-Request-Method: 200 with the allowing headers, or
    // 400 "Disallowed CORS origin" without them. Nothing for any other request.
    std::optional<Response> preflight(const Request& req) const;
    // Adds the allowing headers to an answer when the request's origin is allowed: the origin
    // itself with credentials, or "*" without them under from_origins_text("*").
    void apply(const Request& req, Response& res) const;

    static constexpr int MAX_AGE_SECONDS = 600;

  private:
    enum class Kind { NONE, LOCAL, LISTED, ANY };

    void add_allow_origin(Headers& headers, const std::string& origin) const;

    Kind kind_ = Kind::NONE;
    std::vector<std::string> origins_;
};

}  // namespace ombrel::http
