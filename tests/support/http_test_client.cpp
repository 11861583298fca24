/*
 * Sends HTTP requests over one kept socket and reads each answer with Beast's parser by a
 * deadline. The convenience methods all end in request, which opens the connection when there is
 * none, sends, parses and drops the connection if the answer ends it. When a report function is
 * set for the process, request then compares the finished answer with the server's own API
 * document, which a second client fetches. raw_exchange stays outside all this and uses a socket
 * of its own.
 */
#include "http_test_client.hpp"

#include "api_document_check.hpp"
#include "socket_io.hpp"

#include <unistd.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <stdexcept>

namespace ombrel::testing {

namespace bhttp = boost::beast::http;

using namespace socket_io;

namespace {

AnswerReport& answer_report() {
    static AnswerReport report;
    return report;
}

}  // namespace

void HttpTestClient::check_answers_against_document(AnswerReport report) {
    // A plain assignment without a lock, while request reads the function from whichever thread it
    // runs on. An empty function switches the comparison off.
    answer_report() = std::move(report);
}

// When a header is repeated, the first value is returned.
std::optional<std::string> HttpResult::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return value;
    return std::nullopt;
}

boost::json::value HttpResult::json() const {
    return boost::json::parse(body);
}

struct HttpTestClient::Impl {
    std::string host;
    unsigned short port = 0;
    std::chrono::milliseconds timeout{};
    int fd = -1;
    int opened = 0;
    std::string pending;  // bytes received beyond the last answer
    bool checks = true;   // false for the client that fetches the document
    // Three states: outer empty means not fetched yet, inner empty means the server has no
    // document, otherwise the document is held.
    std::optional<std::optional<ApiDocument>> document;  // outer: fetched yet

    // The served document, fetched on first use; nothing when the server serves none.
    const std::optional<ApiDocument>& served_document() {
        if (!document) {
            HttpTestClient fetcher(port, host, timeout);
            // Without this the fetcher would check its own answer, need the document for that and
            // start another fetcher, without end.
            fetcher.impl_->checks = false;
            HttpResult r = fetcher.get("/openapi.json");
            // Set before the status is looked at, so an answer other than 200 is remembered and
            // not asked for again.
            document.emplace();
            if (r.status == 200) document->emplace(r.json());
        }
        return *document;
    }

    void ensure_open() {
        if (fd >= 0) return;
        fd = connect_to(host, port);
        ++opened;
        // Bytes left from the previous connection would otherwise be parsed as the start of the
        // next answer.
        pending.clear();
    }
    void drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

HttpTestClient::HttpTestClient(unsigned short port, std::string host,
                               std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
    impl_->host = std::move(host);
    impl_->port = port;
    impl_->timeout = timeout;
}
HttpTestClient::~HttpTestClient() {
    // A client that was moved from has no Impl.
    if (impl_) impl_->drop();
}
// Defaulted here and not in the header, where Impl is still incomplete and the unique_ptr could
// not delete it.
HttpTestClient::HttpTestClient(HttpTestClient&&) noexcept = default;
HttpTestClient& HttpTestClient::operator=(HttpTestClient&&) noexcept = default;

HttpResult HttpTestClient::request(std::string_view method, std::string_view target,
                                   std::string body, const HeaderList& headers) {
    Impl& s = *impl_;
    s.ensure_open();
    send_all(s.fd, request_text(method, target, body, headers));

    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    parser.header_limit(1024 * 1024);
    // An answer to HEAD may give a Content-Length with no body behind it; without skip the parser
    // would wait for those bytes.
    if (method == "HEAD") parser.skip(true);
    // One deadline for the whole answer, not a fresh one for each read.
    const auto deadline = Clock::now() + s.timeout;
    HttpResult result;
    boost::beast::error_code ec;
    while (!parser.is_done()) {
        if (!s.pending.empty()) {
            std::size_t used = parser.put(boost::asio::buffer(s.pending), ec);
            s.pending.erase(0, used);
            // need_more only says that the bytes so far end in the middle of something; the loop
            // goes on to read.
            if (ec == bhttp::error::need_more) ec = {};
            if (ec) throw std::runtime_error("bad answer: " + ec.message());
            if (parser.is_done()) break;
            // One put may stop after the header with body bytes still pending, so they are offered
            // again before the socket is read.
            if (used > 0) continue;
        }
        ssize_t n = receive(s.fd, s.pending, deadline);
        if (n == 0) {
            result.closed = true;
            if (!parser.got_some()) throw std::runtime_error("connection closed without an answer");
            // A body without a declared length ends when the connection does, and put_eof
            // completes it. If a declared length was not reached, it sets ec.
            parser.put_eof(ec);
            if (ec) throw std::runtime_error("connection closed before the answer ended");
            break;
        }
        if (n < 0) throw std::runtime_error("no answer in time");
    }
    auto& msg = parser.get();
    result.status = static_cast<int>(msg.result_int());
    for (const auto& field : msg) result.headers.emplace_back(field.name_string(), field.value());
    result.body = std::move(msg.body());
    if (!msg.keep_alive()) result.closed = true;
    if (result.closed) s.drop();
    // Runs after the answer is complete. The fetch has its own client, so it neither touches the
    // kept connection nor adds to connections_opened.
    if (s.checks && answer_report())
        if (const auto& doc = s.served_document())
            for (const std::string& failure : doc->check(method, target, result))
                answer_report()(failure);
    return result;
}

HttpResult HttpTestClient::get(std::string_view target, const HeaderList& headers) {
    return request("GET", target, {}, headers);
}

HttpResult HttpTestClient::del(std::string_view target, const HeaderList& headers) {
    return request("DELETE", target, {}, headers);
}

HttpResult HttpTestClient::post_json(std::string_view target, const boost::json::value& body) {
    return send_text("POST", target, boost::json::serialize(body));
}

HttpResult HttpTestClient::put_json(std::string_view target, const boost::json::value& body) {
    return send_text("PUT", target, boost::json::serialize(body));
}

// The body is not parsed here, so a test can send malformed JSON under a JSON content type.
HttpResult HttpTestClient::send_text(std::string_view method, std::string_view target,
                                     std::string body) {
    return request(method, target, std::move(body), {{"Content-Type", "application/json"}});
}

// Leaves the kept connection and the count of opened ones as they were.
std::string HttpTestClient::raw_exchange(std::string_view bytes) {
    int fd = connect_to(impl_->host, impl_->port);
    std::string received;
    try {
        send_all(fd, bytes);
    } catch (const std::exception&) {
        // The server may refuse before reading everything; read what it answered.
    }
    const auto deadline = Clock::now() + impl_->timeout;
    while (receive(fd, received, deadline) > 0) {
    }
    ::close(fd);
    return received;
}

bool HttpTestClient::closed_by_server(std::chrono::milliseconds within) {
    Impl& s = *impl_;
    // No open connection counts as closed, also for a client that has not sent anything yet.
    if (s.fd < 0) return true;
    const auto deadline = Clock::now() + within;
    std::string ignored;
    // Bytes that arrive meanwhile are thrown away and do not end the wait; only the close or the
    // deadline does.
    for (;;) {
        ssize_t n = receive(s.fd, ignored, deadline);
        if (n == 0) {
            s.drop();
            return true;
        }
        if (n < 0) return false;
    }
}

int HttpTestClient::connections_opened() const {
    return impl_->opened;
}

void HttpTestClient::close() {
    impl_->drop();
}

}  // namespace ombrel::testing
