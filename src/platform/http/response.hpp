#pragma once
// What a handler answers: a status, headers and a body, or a body produced piece by piece.
#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/support/error.hpp"

namespace ombrel::http {

// Header names as written; lookups ignore case.
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string* find_header(const Headers& headers, std::string_view name);
// Replaces every header of that name by one with `value`.
void set_header(Headers& headers, std::string_view name, std::string value);

// A piece of a streamed body that several streams may send at once; never changed once made.
using SharedPiece = std::shared_ptr<const std::string>;

// Sends the pieces of a streamed body. Each piece goes out as one chunk at once.
class StreamWriter {
  public:
    virtual ~StreamWriter() = default;
    // Throws boost::system::system_error when the client is gone or stops reading for too long.
    // An empty piece sends nothing.
    virtual boost::asio::awaitable<void> write(std::string piece) = 0;
    // Sends every piece (none null) as a chunk of its own, all in one gathered write that points
    // at the pieces instead of copying them. Empty pieces send nothing. Throws like write().
    virtual boost::asio::awaitable<void> write_all(std::vector<SharedPiece> pieces) = 0;
};

// Produces a streamed body. When the client goes away or the server stops, the producer is
// cancelled: its pending co_await ends with boost::asio::error::operation_aborted, so it can clean
// up on the way out. Returning ends the body.
using StreamProducer = std::function<boost::asio::awaitable<void>(StreamWriter&)>;

struct Response {
    // 0 stands for the route's declared success status.
    int status = 0;
    // Empty: no Content-Type header.
    std::string content_type{};
    std::string body{};
    Headers headers{};
    // When set, `body` is ignored and the body is sent as it is produced: in chunks, or to an
    // HTTP/1.0 client as it is, up to the close. The server manages `Connection` for it.
    StreamProducer stream{};
    // The producer touches no state (it goes to the state loop itself where it must), so it runs
    // on the connection's own loop and writes there directly. Otherwise it runs where its handler
    // ran, on the state loop (Application::handle).
    bool stream_stateless = false;
    // The producer ends by itself (a long answer sent in pieces, not an endless stream of
    // events): a stop lets it finish like any request in flight, within the grace period, and
    // a body cut then is not ended, so the client can tell. An endless stream's body is ended
    // at once when the server stops.
    bool stream_finite = false;
};

inline constexpr std::string_view JSON_MEDIA_TYPE = "application/json";

// A JSON body in the compact text (NaN and infinities as null).
Response json_response(int status, const boost::json::value& body);
Response json_response(const boost::json::value& body);  // the route's success status
Response text_response(int status, std::string text,
                       std::string content_type = "text/plain; charset=utf-8");
Response empty_response(int status = 204);
Response stream_response(StreamProducer producer, std::string content_type, Headers headers = {});

// A handler's refusal: answered with `status` and {"detail": detail}.
class HttpError : public Error {
  public:
    HttpError(int status, std::string detail, Headers headers = {});
    int status() const { return status_; }
    const std::string& detail() const { return detail_; }
    const Headers& headers() const { return headers_; }

  private:
    int status_;
    std::string detail_;
    Headers headers_;
};

// {"detail": detail} with the given status.
Response detail_response(int status, std::string_view detail);

}  // namespace ombrel::http
