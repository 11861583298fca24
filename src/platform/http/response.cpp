// The answer builders and header lookups of responses.
#include "platform/http/response.hpp"

#include <strings.h>
#include <boost/json/value.hpp>

#include "platform/json/text.hpp"

namespace ombrel::http {

namespace {

// The sizes are compared first, so strncasecmp looks at no more than a.size() bytes of either
// view, and neither has to end in a null byte.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// The first match wins when a name is repeated. The pointer leads into `headers`, so it must not
// be kept across a change to them, set_header included.
const std::string* find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return &value;
    return nullptr;
}

void set_header(Headers& headers, std::string_view name, std::string value) {
    // Duplicates in any spelling go first, so exactly one entry is left, at the end of the list.
    // `name` is read again after the erase and must not point into `headers`.
    std::erase_if(headers, [&](const auto& h) { return same_name(h.first, name); });
    headers.emplace_back(std::string(name), std::move(value));
}

Response json_response(int status, const boost::json::value& body) {
    Response r;
    r.status = status;
    r.content_type = JSON_MEDIA_TYPE;
    r.body = json::write(body, json::Style::compact);
    return r;
}

Response json_response(const boost::json::value& body) {
    return json_response(0, body);
}

Response text_response(int status, std::string text, std::string content_type) {
    Response r;
    r.status = status;
    r.content_type = std::move(content_type);
    r.body = std::move(text);
    return r;
}

Response empty_response(int status) {
    Response r;
    r.status = status;
    return r;
}

Response stream_response(StreamProducer producer, std::string content_type, Headers headers) {
    Response r;
    // stream_stateless and stream_finite keep their default, false; a caller that needs either
    // sets it on the result.
    r.status = 200;
    r.content_type = std::move(content_type);
    r.headers = std::move(headers);
    r.stream = std::move(producer);
    return r;
}

// The base is built before the members, so it gets `detail` while the text is still there to be
// moved into detail_.
HttpError::HttpError(int status, std::string detail, Headers headers)
    : Error(detail), status_(status), detail_(std::move(detail)), headers_(std::move(headers)) {}

Response detail_response(int status, std::string_view detail) {
    return json_response(status, boost::json::object{{"detail", detail}});
}

}  // namespace ombrel::http
