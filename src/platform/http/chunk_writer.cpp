// The chunk writer of streamed answers: writing pieces, finishing the body and ending it.
#include "platform/http/chunk_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/system/system_error.hpp>

namespace ombrel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace asio::experimental::awaitable_operators;

// Marks a write of the producer as under way for as long as it lives.
class ChunkWriter::ProducerWrite {
  public:
    explicit ProducerWrite(ChunkWriter& w) : w_(w) {
        if (w_.ended_) throw boost::system::system_error(asio::error::operation_aborted);
        w_.writing_ = true;
    }
    ~ProducerWrite() {
        w_.writing_ = false;
        if (w_.ended_) w_.end_signal_.cancel();
    }
    ProducerWrite(const ProducerWrite&) = delete;
    ProducerWrite& operator=(const ProducerWrite&) = delete;

  private:
    ChunkWriter& w_;
};

ChunkWriter::ChunkWriter(asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout,
                         Framing framing)
    : socket_(socket), timeout_(timeout), framing_(framing), end_signal_(socket.get_executor()) {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);  // a write that does not fit gives would_block
    end_signal_.expires_at(asio::steady_timer::time_point::max());
}

asio::awaitable<void> ChunkWriter::write(std::string piece) {
    if (piece.empty()) co_return;  // an empty chunk would end the body
    ProducerWrite guard(*this);
    if (framing_ == Framing::UNTIL_CLOSE)
        co_await send(asio::buffer(piece));
    else
        co_await send(bhttp::make_chunk(asio::buffer(piece)));
}

asio::awaitable<void> ChunkWriter::write_all(std::vector<SharedPiece> pieces) {
    ProducerWrite guard(*this);
    // One gathered write of every chunk's buffers; the chunks hold the size lines that the
    // buffers point into, so they stay in place (reserved) until the write is done.
    std::vector<bhttp::chunk_body<asio::const_buffer>> chunks;
    chunks.reserve(pieces.size());
    std::vector<asio::const_buffer> buffers;
    for (const SharedPiece& piece : pieces) {
        if (piece->empty()) continue;
        if (framing_ == Framing::UNTIL_CLOSE) {
            buffers.emplace_back(piece->data(), piece->size());
            continue;
        }
        chunks.push_back(bhttp::make_chunk(asio::const_buffer(piece->data(), piece->size())));
        for (asio::const_buffer b : beast::buffers_range_ref(chunks.back())) buffers.push_back(b);
    }
    if (!buffers.empty()) co_await send(buffers);
}

asio::awaitable<void> ChunkWriter::finish() {
    if (framing_ == Framing::CHUNKED) co_await send(bhttp::make_chunk_last());
}

void ChunkWriter::end() {
    ended_ = true;
    if (!writing_) end_signal_.cancel();
}

asio::awaitable<void> ChunkWriter::wait_end() {
    if (!ended_ || writing_) co_await end_signal_.async_wait(asio::as_tuple(asio::use_awaitable));
}

namespace {

// Bytes written in one turn of the loop, at most: a client that reads as fast as the server
// writes must not keep the other connections of its loop waiting for the whole of a large
// answer. Large enough that the system calls per byte stay few.
constexpr std::size_t TURN_BYTES = 1024 * 1024;

// Asio's own conditions write 64 KiB per call; a turn's worth is as fair and costs fewer calls.
std::size_t turn_at_a_time(const boost::system::error_code& ec, std::size_t) {
    return ec ? 0 : TURN_BYTES;
}

}  // namespace

// What the socket takes at once, up to a turn's worth, goes out without suspending, so a stream
// drains its queue faster than a burst of runs fills it. Only the rest is awaited, a turn's worth
// per write, the loop serving its other connections in between. The time-out is the client's to
// take each turn's worth: a large answer goes to a slow reader that keeps reading, and a reader
// that stalls is cut off.
template <class Buffers>
asio::awaitable<void> ChunkWriter::send(const Buffers& buffers) {
    beast::buffers_suffix<Buffers> rest(buffers);
    boost::system::error_code ec;
    for (std::size_t turn = 0; !ec && turn < TURN_BYTES && beast::buffer_bytes(rest) > 0;) {
        const std::size_t n =
            socket_.write_some(beast::buffers_prefix(TURN_BYTES - turn, rest), ec);
        rest.consume(n);
        turn += n;
    }
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
        throw boost::system::system_error(ec);
    while (beast::buffer_bytes(rest) > 0) {
        asio::steady_timer timer(socket_.get_executor(), timeout_);
        auto done = co_await (asio::async_write(socket_, beast::buffers_prefix(TURN_BYTES, rest),
                                                turn_at_a_time, asio::use_awaitable) ||
                              timer.async_wait(asio::use_awaitable));
        if (done.index() == 1) throw boost::system::system_error(asio::error::timed_out);
        rest.consume(std::get<0>(done));
    }
}

}  // namespace ombrel::http
