#pragma once
// The cross-origin policy around the whole application: which origins may read answers, and the
// answers to preflight requests, which never reach the routes. Credentials, every method and
// every request header are allowed.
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
    // "*" allows every origin. Any other text is split at each ',' and each piece trimmed of
    // blanks; an empty piece stays in the list and matches no origin.
    static CorsPolicy from_origins_text(std::string_view text);

    bool enabled() const { return enabled_; }
    bool allows_any_origin() const { return any_origin_; }
    const std::vector<std::string>& origins() const { return origins_; }
    bool allows(std::string_view origin) const;

    // OPTIONS with Origin and Access-Control-Request-Method: 200 with the allowing headers, or
    // 400 "Disallowed CORS origin" without them. Nothing for any other request.
    std::optional<Response> preflight(const Request& req) const;
    // Adds the allowing headers to an answer when the request's origin is allowed. The allowed
    // origin is named, never "*", since credentials are allowed.
    void apply(const Request& req, Response& res) const;

    static constexpr int MAX_AGE_SECONDS = 600;

  private:
    bool enabled_ = false;
    bool any_origin_ = false;
    std::vector<std::string> origins_;
};

}  // namespace ombrel::http
