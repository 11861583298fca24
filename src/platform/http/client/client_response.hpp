#pragma once
// An answer as the client hands it back: the whole body has been read.
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/client/client_options.hpp"

namespace ombrel::http::client {

struct Response {
    int status = 0;
    std::string reason;
    Headers headers;
    std::string body;
    // The absolute URL the request went to (redirects are never followed).
    std::string url;

    // The first field of that name (case-insensitive), if any.
    std::optional<std::string_view> header(std::string_view name) const;
    bool is_redirect() const { return status >= 300 && status < 400; }
};

}  // namespace ombrel::http::client
