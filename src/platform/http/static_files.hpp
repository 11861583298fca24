#pragma once
// A directory of files served unchanged below a path prefix, ready for browsers to keep:
//
//   StaticMount docs("/docs-assets", "share/ombrel/docs");
//   if (docs.covers(req.path)) return docs.serve(req);
//
// A directory answers with its index.html; nothing outside the directory is ever served (no "..",
// no encoded slashes, no symbolic link that leads out of it).
//
// Caching. Every file answer carries a strong ETag, the SHA-256 of the bytes sent, and a request
// whose If-None-Match names it (or "*") gets 304 with the same validators and no body. A name
// that carries its content's hash (see is_content_hashed) never changes content, so it is kept for
// a year without asking again ("public, max-age=31536000, immutable"); every other name, the
// index.html pages among them, is revalidated on each use ("no-cache"), which costs a 304.
//
// Compression. When "<file>.gz" lies beside a file (made at build time, see
// cmake/OmbrelPrecompress.cmake) and the request admits gzip (accept_encoding.hpp), the .gz
// bytes are sent with "Content-Encoding: gzip" and the file's own content type; either way such
// answers say "Vary: Accept-Encoding", so shared caches keep the two forms apart. Each form has
// its own ETag.
//
// Thread-safe: the digests are remembered per file (by size, modification time and inode) under
// a lock, so a 304 reads nothing but the file's status.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace ombrel::http {

class StaticMount {
  public:
    // `prefix` like "/frontend" (no trailing slash). The directory is resolved once, here.
    StaticMount(std::string prefix, const std::filesystem::path& root);
    ~StaticMount();
    StaticMount(StaticMount&&) noexcept;
    StaticMount& operator=(StaticMount&&) noexcept;

    const std::string& prefix() const { return prefix_; }
    const std::filesystem::path& root() const { return root_; }
    // True for the paths below the prefix: "/frontend/" and "/frontend/...".
    bool covers(std::string_view path) const;
    // GET and HEAD only (others 405). A directory without the trailing slash is redirected
    // (307) to it so relative links in its index.html work; a missing file is 404.
    Response serve(const Request& req) const;

  private:
    struct Digests;
    std::string prefix_;
    std::filesystem::path root_;
    std::unique_ptr<Digests> digests_;
};

// Content type from the file name's extension; application/octet-stream when unknown.
std::string content_type_for(const std::filesystem::path& file);

// True for a file name whose stem ends in "-" or "." and a hash of at least 8 lower-case
// hexadecimal characters mixing decimal digits and the letters a-f ("index-3f2a9c1b.js",
// "assets/main.07d2bf0d12655d9f.css"). Build tools make such names from the content, so their
// bytes never change. Anything else is taken for a plain name that may get new content: shorter
// or letters-only endings ("app-settings.js"), digits only (a date or a version), a hash without
// a separator. Taking a hashed name for a plain one costs a revalidation; the other way round
// would keep a stale file for a year.
bool is_content_hashed(std::string_view file_name);

}  // namespace ombrel::http
