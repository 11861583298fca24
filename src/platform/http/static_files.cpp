#include "platform/http/static_files.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <utility>

namespace ombrel::http {

namespace fs = std::filesystem;

namespace {

Response not_found() {
    return detail_response(404, "Not Found");
}

bool contains_ci(std::string_view text, std::string_view needle) {
    auto it =
        std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    return it != text.end();
}

// True when `p` lies inside `root` (both canonical), component by component.
bool inside(const fs::path& root, const fs::path& p) {
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q)
        if (q == p.end() || *r != *q) return false;
    return true;
}

}  // namespace

StaticMount::StaticMount(std::string prefix, const fs::path& root) : prefix_(std::move(prefix)) {
    while (!prefix_.empty() && prefix_.back() == '/') prefix_.pop_back();
    std::error_code ec;
    root_ = fs::canonical(root, ec);
    if (ec) root_ = fs::absolute(root).lexically_normal();
}

bool StaticMount::covers(std::string_view path) const {
    return path.size() > prefix_.size() && path.starts_with(prefix_) && path[prefix_.size()] == '/';
}

std::string content_type_for(const fs::path& file) {
    static const std::array<std::pair<std::string_view, std::string_view>, 22> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".xml", "application/xml"},
        {".pdf", "application/pdf"},
        {".csv", "text/csv; charset=utf-8"},
    }};
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [e, type] : types)
        if (e == ext) return std::string(type);
    return "application/octet-stream";
}

Response StaticMount::serve(const Request& req) const {
    if (req.method != "GET" && req.method != "HEAD") {
        Response r = detail_response(405, "Method Not Allowed");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    // Encoded separators would let one decoded segment carry a path of its own.
    std::string_view raw_rest =
        std::string_view(req.raw_path).substr(std::min(req.raw_path.size(), prefix_.size()));
    if (contains_ci(raw_rest, "%2f") || contains_ci(raw_rest, "%5c")) return not_found();

    std::string_view rest = std::string_view(req.path).substr(prefix_.size() + 1);
    if (rest.find('\0') != std::string_view::npos || rest.find('\\') != std::string_view::npos)
        return not_found();
    fs::path relative;
    std::string_view walk = rest;
    while (!walk.empty()) {
        auto slash = walk.find('/');
        std::string_view seg = walk.substr(0, slash);
        if (seg == "..") return not_found();
        if (!seg.empty() && seg != ".") relative /= std::string(seg);
        if (slash == std::string_view::npos) break;
        walk.remove_prefix(slash + 1);
    }

    std::error_code ec;
    fs::path target = fs::canonical(root_ / relative, ec);
    // canonical() resolves symbolic links, so a link leading out of the root is caught here.
    if (ec || !inside(root_, target)) return not_found();
    if (fs::is_directory(target, ec)) {
        if (!req.path.ends_with('/')) {
            Response r = empty_response(307);
            std::string location = req.raw_path + "/";
            if (!req.query_string.empty()) location += "?" + req.query_string;
            r.headers.emplace_back("Location", std::move(location));
            return r;
        }
        target = fs::canonical(target / "index.html", ec);
        if (ec || !inside(root_, target)) return not_found();
    }
    if (!fs::is_regular_file(target, ec)) return not_found();
    std::ifstream in(target, std::ios::binary);
    if (!in) return not_found();
    std::ostringstream content;
    content << in.rdbuf();
    return text_response(200, std::move(content).str(), content_type_for(target));
}

}  // namespace ombrel::http
