#pragma once
// Whether the body of a request can be told apart from the next request, judged as soon as its
// header has arrived (RFC 9112, section 6). The parser itself refuses malformed or differing
// Content-Length values and a Transfer-Encoding after a Content-Length; the rest is checked
// here. Every refusal closes the connection, since where the body ends is unknown.
//
//   if (auto r = framing_refusal(parser.get(), parser.chunked())) refuse(r->status, r->detail);
//
// A list of equal Content-Length values ("22, 22", or the same value on two lines) is taken as
// that one value, as RFC 9110 section 8.6 permits: it is what a proxy makes of a repeated line,
// and the length is not in doubt.
#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>
#include <optional>
#include <string>

namespace ombrel::http {

struct FramingRefusal {
    int status;  // 400, or 501 for a transfer coding the server does not decode
    std::string detail;
};

// `chunked`: the parser found chunked as the one, final transfer coding.
std::optional<FramingRefusal> framing_refusal(const boost::beast::http::request_header<>& header,
                                              bool chunked);

// The detail of the 400 answer to a request the parser refused.
std::string malformed_detail(const boost::system::error_code& ec);

}  // namespace ombrel::http
