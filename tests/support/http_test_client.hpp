#pragma once
// A small blocking HTTP/1.1 client for tests that talk to a real server on loopback. One client
// keeps one connection and reuses it (keep-alive) until the server closes it.
//
//   HttpTestClient c(server.port());
//   auto r = c.get("/health");
//   EXPECT_EQ(r.status, 200);
//   EXPECT_EQ(r.json().at("status"), "healthy");
#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
    int status = 0;
    HeaderList headers;
    std::string body;
    // True when the server said it would close the connection, or did.
    bool closed = false;

    // The header's value, nothing when absent (case-insensitive name).
    std::optional<std::string> header(std::string_view name) const;
    // The body parsed as JSON; throws when it is not JSON.
    boost::json::value json() const;
};

// Takes one line that tells how an answer differs from the API document.
using AnswerReport = std::function<void(const std::string&)>;

class HttpTestClient {
  public:
    // From now on, every answer that a client of this process receives is compared with the API
    // document that the answering server serves at /openapi.json (ApiDocument), fetched once per
    // client on a connection of its own; each difference goes to `report`, from the thread that
    // made the request. A server without a document is not checked. Call before any client runs.
    static void check_answers_against_document(AnswerReport report);

    explicit HttpTestClient(unsigned short port, std::string host = "127.0.0.1",
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~HttpTestClient();
    HttpTestClient(HttpTestClient&&) noexcept;
    HttpTestClient& operator=(HttpTestClient&&) noexcept;

    // Sends one request on the kept connection (opening one when needed) and reads the answer.
    // HEAD requests are read without a body. Throws std::runtime_error on transport failure.
    HttpResult request(std::string_view method, std::string_view target, std::string body = {},
                       const HeaderList& headers = {});
    HttpResult get(std::string_view target, const HeaderList& headers = {});
    HttpResult del(std::string_view target, const HeaderList& headers = {});
    HttpResult post_json(std::string_view target, const boost::json::value& body);
    HttpResult put_json(std::string_view target, const boost::json::value& body);
    // A body sent as is, with Content-Type application/json.
    HttpResult send_text(std::string_view method, std::string_view target, std::string body);

    // Writes raw bytes on a fresh connection and returns everything the server sends until it
    // closes the connection or the time-out passes.
    std::string raw_exchange(std::string_view bytes);

    // True when the server closes the kept connection within `within`.
    bool closed_by_server(std::chrono::milliseconds within);

    // How many connections this client opened so far (keep-alive keeps it at 1).
    int connections_opened() const;
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel::testing
