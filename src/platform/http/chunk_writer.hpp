#pragma once
// The writer of a streamed answer's body, used by the server's connections (connection.cpp):
// every piece goes to the socket as one chunk of the chunked transfer coding, framed by Beast's
// chunk helpers. For an HTTP/1.0 client, which knows no chunks, the pieces go out as they are
// (Framing::UNTIL_CLOSE) and closing the connection ends the body.
//
//   ChunkWriter writer(socket, options.write_timeout);
//   state.end_stream = [&writer] { writer.end(); };  // the server's stop ends the body
//   co_await producer(writer);                          // write() / write_all() per piece
//   co_await writer.finish();                           // the final zero-length chunk
//
// What the socket takes at once, up to 1 MiB, is written without suspending, so a write costs
// the loop no turn while the client keeps up; only the rest is awaited, 1 MiB at a time, and the
// client has the time-out to take each MiB. From end() on, the producer's writes are refused
// with operation_aborted, and wait_end() completes once no write of the producer is under way,
// so the body can be closed without ever cutting a chunk.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "platform/http/response.hpp"

namespace ombrel::http {

class ChunkWriter final : public StreamWriter {
  public:
    enum class Framing {
        CHUNKED,      // each piece a chunk; finish() writes the final one
        UNTIL_CLOSE,  // the pieces as they are; finish() writes nothing, the close ends the body
    };

    // Puts the socket in non-blocking mode, so that a write that does not fit returns at once.
    ChunkWriter(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout,
                Framing framing = Framing::CHUNKED);
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    boost::asio::awaitable<void> write(std::string piece) override;
    boost::asio::awaitable<void> write_all(std::vector<SharedPiece> pieces) override;

    // The final chunk, which ends the body (nothing UNTIL_CLOSE). Throws
    // boost::system::system_error like write().
    boost::asio::awaitable<void> finish();

    // Refuses the producer's further writes and has wait_end() complete: at once when no write
    // is under way, else when it has gone out.
    void end();
    bool ended() const { return ended_; }
    boost::asio::awaitable<void> wait_end();

  private:
    class ProducerWrite;

    template <class Buffers>
    boost::asio::awaitable<void> send(const Buffers& buffers);

    boost::asio::ip::tcp::socket& socket_;
    std::chrono::milliseconds timeout_;
    Framing framing_;
    boost::asio::steady_timer end_signal_;  // never expires; cancelled when the body is to end
    bool ended_ = false;
    bool writing_ = false;
};

}  // namespace ombrel::http
