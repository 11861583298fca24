// Serving the files of a directory below a path prefix.
#include "platform/http/static_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/http/accept_encoding.hpp"
#include "platform/http/entity_tag.hpp"
#include "platform/support/digest.hpp"

namespace ombrel::http {

namespace fs = std::filesystem;

namespace {

Response not_found() {
    return detail_response(404, "Not Found");
}

// Both sides are lowered, so "%2F" and "%2f" match the same needle. The cast matters because
// std::tolower is undefined for negative values, which a plain char above 0x7F may hold.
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
    // Comparing components rather than text keeps a sibling with a longer name out: for root
    // /srv/docs, the path /srv/docs-old fails at "docs" against "docs-old". The root itself counts
    // as inside, and a path that ends before the root does is refused.
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q)
        if (q == p.end() || *r != *q) return false;
    return true;
}

// What tells one version of a file from the next without reading it.
struct FileStatus {
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    // Tells apart a file replaced by another of equal size and modification time.
    std::uint64_t inode = 0;
    bool operator==(const FileStatus&) const = default;
};

// stat() follows symbolic links, so this describes the file a link points to. Directories, pipes
// and devices give nullopt just as a missing file does, so the caller never opens them.
std::optional<FileStatus> regular_file_status(const fs::path& p) {
    struct ::stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStatus{.size = static_cast<std::uintmax_t>(st.st_size),
                      .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                                  st.st_mtim.tv_nsec,
                      .inode = static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content;
    char buffer[65536];
    // The last read usually comes up short and sets the fail state although bytes arrived, hence
    // the gcount() test. A file of 70000 bytes gives 65536, then 4464 with the stream failed, then
    // 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Reaching the end of the file sets only eof and fail; bad means a real read error, where a
    // truncated body must not pass for the whole file.
    if (in.bad()) return std::nullopt;
    return content;
}

}  // namespace

// The ETag of each file as last read, valid while the file's status stays the same.
struct StaticMount::Digests {
    struct Entry {
        FileStatus status;
        std::string etag;
    };
    // A changed status counts as a miss and leaves the old entry for remember() to overwrite. The
    // tag is returned as a copy, since another thread may replace the entry once the lock is
    // released.
    std::optional<std::string> find(const fs::path& p, const FileStatus& status) const {
        std::lock_guard lock(mutex);
        auto it = entries.find(p.native());
        if (it == entries.end() || !(it->second.status == status)) return std::nullopt;
        return it->second.etag;
    }
    // There is one entry per path, so new versions of a file replace the old one. The caller reads
    // and hashes outside the lock; two threads that miss together both do the work and the later
    // store wins.
    void remember(const fs::path& p, const FileStatus& status, std::string etag) {
        std::lock_guard lock(mutex);
        entries.insert_or_assign(p.native(), Entry{status, std::move(etag)});
    }

    mutable std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
};

StaticMount::StaticMount(std::string prefix, const fs::path& root)
    : prefix_(std::move(prefix)), digests_(std::make_unique<Digests>()) {
    while (!prefix_.empty() && prefix_.back() == '/') prefix_.pop_back();
    std::error_code ec;
    root_ = fs::canonical(root, ec);
    // canonical() fails for a directory that does not exist; the normalized absolute path stands
    // in, and serve() answers 404 for as long as the directory is missing.
    if (ec) root_ = fs::absolute(root).lexically_normal();
}

// The destructor and the moves are defined here because unique_ptr needs the complete Digests type
// to delete it. A moved-from mount holds no digests, so serve() must not be called on it.
StaticMount::~StaticMount() = default;
StaticMount::StaticMount(StaticMount&&) noexcept = default;
StaticMount& StaticMount::operator=(StaticMount&&) noexcept = default;

// With prefix "/docs", "/docs/" and "/docs/a" are covered, but "/docs" and "/docsx" are not. The
// size test comes first so that the index stays in range.
bool StaticMount::covers(std::string_view path) const {
    return path.size() > prefix_.size() && path.starts_with(prefix_) && path[prefix_.size()] == '/';
}

std::string content_type_for(const fs::path& file) {
    // Keep the array size equal to the number of rows: a spare slot would hold an empty extension,
    // and files without one would match it and get an empty type.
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
    // Only the last extension counts, so "main.js.map" is looked up as ".map". Lowering it lets
    // "LOGO.PNG" match.
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [e, type] : types)
        if (e == ext) return std::string(type);
    return "application/octet-stream";
}

// Requires covers(req.path): the prefix is cut off without a further check. The path is checked as
// text first, then resolved on disk, and only then are the form to send, its tag and the caching
// headers chosen.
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
        // Empty and "." segments are dropped, so "a//./b" becomes a/b. A segment holds no slash
        // and thus cannot be an absolute path, which would replace what was joined so far.
        if (!seg.empty() && seg != ".") relative /= std::string(seg);
        if (slash == std::string_view::npos) break;
        walk.remove_prefix(slash + 1);
    }

    std::error_code ec;
    fs::path target = fs::canonical(root_ / relative, ec);
    // canonical() resolves symbolic links, so a link leading out of the root is caught here.
    if (ec || !inside(root_, target)) return not_found();
    // The name the client asked for decides how long it may keep the answer: a link named
    // "latest.js" to a hashed file still gets new content under its own name.
    std::string requested_name = relative.filename().string();
    if (fs::is_directory(target, ec)) {
        if (!req.path.ends_with('/')) {
            Response r = empty_response(307);
            // Built from the raw path so that the client's percent-escapes survive:
            // "/docs/api?x=1" goes to "/docs/api/?x=1".
            std::string location = req.raw_path + "/";
            if (!req.query_string.empty()) location += "?" + req.query_string;
            r.headers.emplace_back("Location", std::move(location));
            return r;
        }
        // Resolved and checked again, since index.html may itself be a link that leaves the root.
        target = fs::canonical(target / "index.html", ec);
        if (ec || !inside(root_, target)) return not_found();
        requested_name = "index.html";
    }
    // Taken before the content is read: if the file changes in between, the new tag is stored
    // under the old status, which the next request no longer matches.
    const std::optional<FileStatus> plain = regular_file_status(target);
    if (!plain) return not_found();

    // The precompressed sibling of the file as resolved, when it is a file inside the root too.
    std::optional<FileStatus> packed;
    // += appends to the name without a separator, giving "app.js.gz"; /= would look for a file
    // below "app.js".
    fs::path packed_path = fs::canonical(fs::path(target) += ".gz", ec);
    if (!ec && inside(root_, packed_path)) packed = regular_file_status(packed_path);
    const bool send_packed = packed && accepts_gzip(req.headers);
    const fs::path& sent_path = send_packed ? packed_path : target;
    const FileStatus& sent_status = send_packed ? *packed : *plain;

    std::optional<std::string> content;
    // Looked up by the path actually sent, so the plain and the gzip form keep separate tags.
    std::optional<std::string> etag = digests_->find(sent_path, sent_status);
    if (!etag) {
        // The bytes read for hashing are kept for the body, so a first request reads the file
        // once.
        content = read_file(sent_path);
        if (!content) return not_found();
        etag = strong_etag(support::sha256_hex(*content));
        digests_->remember(sent_path, sent_status, *etag);
    }

    Response r;
    r.headers.emplace_back("ETag", *etag);
    r.headers.emplace_back("Cache-Control", is_content_hashed(requested_name)
                                                ? "public, max-age=31536000, immutable"
                                                : "no-cache");
    if (packed) r.headers.emplace_back("Vary", "Accept-Encoding");
    if (not_modified(req.headers, *etag)) {
        r.status = 304;
        return r;
    }
    if (!content) content = read_file(sent_path);
    if (!content) return not_found();
    r.status = 200;
    // Taken from the plain file, since the ".gz" name would give application/octet-stream.
    r.content_type = content_type_for(target);
    if (send_packed) r.headers.emplace_back("Content-Encoding", "gzip");
    r.body = std::move(*content);
    return r;
}

bool is_content_hashed(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view stem = file_name.substr(0, dot);
    // Only one extension has been removed, so for "app-3f2a9c1b.js.map" the last separator is the
    // dot before "js"; "js" is not hexadecimal and the name counts as plain.
    const auto sep = stem.find_last_of("-.");
    if (sep == std::string_view::npos) return false;
    const std::string_view hash = stem.substr(sep + 1);
    bool digit = false, letter = false;
    for (char c : hash) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c >= 'a' && c <= 'f')
            letter = true;
        else
            return false;
    }
    // "index-3f2a9c1b.js" passes with eight characters of both kinds; "report-20240131.csv" fails
    // for want of a letter. An empty ending, as in "app-.js", skips the loop and fails on length.
    return hash.size() >= 8 && digit && letter;
}

}  // namespace ombrel::http
