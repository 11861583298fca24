#pragma once
// A client that reads a streamed answer (chunked, e.g. an SSE stream) piece by piece, and can
// go away in the middle like a closed browser tab.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http_test_client.hpp"

namespace ombrel::testing {

// Reads a streamed (chunked) answer piece by piece, e.g. an SSE stream.
class StreamClient {
  public:
    // Connects and sends GET `target`; throws when the connection fails.
    StreamClient(unsigned short port, std::string_view target, const HeaderList& headers = {},
                 std::string host = "127.0.0.1");
    ~StreamClient();

    // Status and headers of the answer (read on first use).
    int status();
    std::optional<std::string> header(std::string_view name);
    // The next chunk of the body; nothing when the body ended, the connection closed or
    // `timeout` passed without a chunk.
    std::optional<std::string> next_chunk(
        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when the server ended the body or closed the connection within `timeout`.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True once the zero-length chunk that ends the body has been read: the body is whole, not
    // merely cut off by a closed connection.
    bool complete() const;
    // Drops the connection, as a client that goes away.
    void disconnect();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel::testing
