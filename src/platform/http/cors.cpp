#include "platform/http/cors.hpp"

#include <algorithm>

namespace ombrel::http {

namespace {

constexpr std::string_view ALL_METHODS = "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT";

std::string_view trim_blanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

void add_vary_origin(Headers& headers) {
    const std::string* vary = find_header(headers, "Vary");
    if (!vary) {
        headers.emplace_back("Vary", "Origin");
    } else if (vary->find("Origin") == std::string::npos) {
        set_header(headers, "Vary", *vary + ", Origin");
    }
}

}  // namespace

CorsPolicy CorsPolicy::from_origins_text(std::string_view text) {
    CorsPolicy p;
    p.enabled_ = true;
    if (text == "*") {
        p.any_origin_ = true;
        return p;
    }
    for (;;) {
        auto comma = text.find(',');
        p.origins_.emplace_back(trim_blanks(text.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return p;
}

bool CorsPolicy::allows(std::string_view origin) const {
    if (!enabled_) return false;
    if (any_origin_) return true;
    // An empty piece from a doubled comma is in the list but stands for no origin.
    return !origin.empty() && std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

std::optional<Response> CorsPolicy::preflight(const Request& req) const {
    if (!enabled_ || req.method != "OPTIONS") return std::nullopt;
    const std::string* origin = req.header("Origin");
    if (!origin || !req.header("Access-Control-Request-Method")) return std::nullopt;
    Response res;
    add_vary_origin(res.headers);
    if (!allows(*origin)) {
        res.status = 400;
        res.content_type = "text/plain; charset=utf-8";
        res.body = "Disallowed CORS origin";
        return res;
    }
    res.status = 200;
    res.content_type = "text/plain; charset=utf-8";
    res.body = "OK";
    res.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    res.headers.emplace_back("Access-Control-Allow-Methods", std::string(ALL_METHODS));
    if (const std::string* asked = req.header("Access-Control-Request-Headers"))
        res.headers.emplace_back("Access-Control-Allow-Headers", *asked);
    res.headers.emplace_back("Access-Control-Allow-Credentials", "true");
    res.headers.emplace_back("Access-Control-Max-Age", std::to_string(MAX_AGE_SECONDS));
    return res;
}

void CorsPolicy::apply(const Request& req, Response& res) const {
    if (!enabled_) return;
    // The answer depends on the Origin header whether or not this request has one.
    add_vary_origin(res.headers);
    const std::string* origin = req.header("Origin");
    if (!origin || !allows(*origin)) return;
    set_header(res.headers, "Access-Control-Allow-Origin", *origin);
    set_header(res.headers, "Access-Control-Allow-Credentials", "true");
}

}  // namespace ombrel::http
