// The check that a request's body has an unambiguous end.
#include "platform/http/request_framing.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace ombrel::http {

namespace bhttp = boost::beast::http;

std::optional<FramingRefusal> framing_refusal(const bhttp::request_header<>& header, bool chunked) {
    auto codings = header.equal_range(bhttp::field::transfer_encoding);
    if (codings.first == codings.second) return std::nullopt;
    // An HTTP/1.0 recipient may not know the coding, so its framing cannot be trusted.
    if (header.version() < 11)
        return FramingRefusal{400, "Transfer-Encoding is not allowed in an HTTP/1.0 request"};
    // Either one could frame the body; which one an intermediary used is unknown.
    if (header.find(bhttp::field::content_length) != header.end())
        return FramingRefusal{400, "Transfer-Encoding and Content-Length together"};
    if (!chunked)
        return FramingRefusal{400, "Transfer-Encoding must end with chunked, applied once"};
    for (auto it = codings.first; it != codings.second; ++it)
        for (auto coding : bhttp::token_list(it->value()))
            if (!boost::beast::iequals(coding, "chunked"))
                return FramingRefusal{
                    501, "Transfer coding '" + std::string(coding) + "' is not supported"};
    return std::nullopt;
}

std::string malformed_detail(const boost::system::error_code& ec) {
    if (ec == bhttp::error::bad_content_length || ec == bhttp::error::multiple_content_length)
        return "Invalid Content-Length header";
    if (ec == bhttp::error::bad_transfer_encoding) return "Invalid Transfer-Encoding header";
    return "Malformed request";
}

}  // namespace ombrel::http
