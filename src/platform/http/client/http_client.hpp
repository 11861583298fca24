#pragma once
// Asynchronous HTTP/1.1 client: base URL, default headers, keep-alive connections pooled per
// origin, a time-out per phase and an optional deadline for the whole request, http and https
// (certificates verified by default), a size limit on answers. Interim answers (1xx) are
// skipped; the final answer is handed back. Redirects are never followed: a 3xx is returned
// like any other answer.
//
//   HttpClient client(co_await asio::this_coro::executor,
//                     {.base_url = "http://127.0.0.1:8080/api/", .timeouts =
//                     Timeouts::uniform(5)});
//   Response r = co_await client.get("items?page=2");    // http://127.0.0.1:8080/api/items?page=2
//
// A client belongs to one event loop and is used from that loop's thread. Requests may run
// concurrently; each holds the client's state alive, so destroying or closing the client while
// requests are in flight is safe (they finish, and their connections are then closed).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/client/client_error.hpp"
#include "platform/http/client/client_options.hpp"
#include "platform/http/client/client_response.hpp"

namespace ombrel::http::client {

struct PoolStats {
    std::size_t idle = 0;     // open connections waiting in the pool
    std::size_t leased = 0;   // connection slots in use by requests
    std::size_t waiting = 0;  // requests waiting for a free slot
};

class HttpClient {
  public:
    // A base URL that is no absolute http(s) URL makes each request that needs it fail with
    // TransportError. Throws TransportError for a default header that cannot be sent.
    HttpClient(boost::asio::any_io_executor executor, ClientOptions options);
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();  // closes

    // Sends one request and reads the whole final answer, whatever its status (200-599).
    // `url` is absolute or a reference resolved against the base URL.
    // Throws TimeoutError (the phase that ran out, or DEADLINE) or TransportError (also for a
    // status outside 100-599 and for 101 Switching Protocols); a cancelled request throws
    // boost::system::system_error(operation_aborted).
    boost::asio::awaitable<Response> request(std::string method, std::string url,
                                             RequestOptions options = {});
    boost::asio::awaitable<Response> get(std::string url, RequestOptions options = {});

    // The absolute URL a request for `url` would go to. Throws TransportError.
    std::string resolve(std::string_view url) const;

    // Closes the pooled connections and fails requests waiting for one; later requests fail
    // with TransportError. Requests already sending or reading finish.
    void close();
    bool is_closed() const;

    const ClientOptions& options() const;
    PoolStats pool_stats() const;

    class Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace ombrel::http::client
