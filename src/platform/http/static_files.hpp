#pragma once
// A directory of files served unchanged below a path prefix. A directory answers with its
// index.html; nothing outside the directory is ever served (no "..", no encoded slashes, no
// symbolic link that leads out of it).
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace ombrel::http {

class StaticMount {
  public:
    // `prefix` like "/frontend" (no trailing slash). The directory is resolved once, here.
    StaticMount(std::string prefix, const std::filesystem::path& root);

    const std::string& prefix() const { return prefix_; }
    const std::filesystem::path& root() const { return root_; }
    // True for the paths below the prefix: "/frontend/" and "/frontend/...".
    bool covers(std::string_view path) const;
    // GET and HEAD only (others 405). A directory without the trailing slash is redirected
    // (307) to it so relative links in its index.html work; a missing file is 404.
    Response serve(const Request& req) const;

  private:
    std::string prefix_;
    std::filesystem::path root_;
};

// Content type from the file name's extension; application/octet-stream when unknown.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace ombrel::http
