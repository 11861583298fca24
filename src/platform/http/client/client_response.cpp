// Header lookup on a client answer.
#include "platform/http/client/client_response.hpp"

namespace ombrel::http::client {

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (same_field_name(field, name)) return std::string_view(value);
    return std::nullopt;
}

}  // namespace ombrel::http::client
