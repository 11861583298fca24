// The chunk writer against readers that take their time: one that keeps reading gets the whole
// body however long it takes, one that stops is cut off after the time-out.
#include "platform/http/chunk_writer.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ombrel::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr int SMALL_BUFFER = 64 * 1024;  // both ends, so that the kernel holds little in between

// A loopback connection: the writer's end on `io`, the reader's a plain socket of its own.
struct Connection {
    explicit Connection(asio::io_context& io) : writer(io) {
        tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        reader = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &SMALL_BUFFER, sizeof SMALL_BUFFER);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(acceptor.local_endpoint().port());
        if (::connect(reader, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect");
        acceptor.accept(writer);
        writer.set_option(asio::socket_base::send_buffer_size(SMALL_BUFFER));
    }
    ~Connection() { ::close(reader); }
    tcp::socket writer;
    int reader = -1;
};

// Bytes of a chunked body of `pieces` pieces of `size` bytes, final chunk included.
std::size_t chunked_size(std::size_t pieces, std::size_t size) {
    char hex[32];
    const int digits = std::snprintf(hex, sizeof hex, "%zx", size);
    return pieces * (static_cast<std::size_t>(digits) + 2 + size + 2) + 5;
}

// One write_all of 8 MiB and the final chunk, to a reader that takes 64 KiB every 10 ms (about
// 6 MB/s: each MiB in a sixth of the time-out, the whole in more than twice the time-out). A
// writer that gave the whole write one time-out would cut this reader off.
TEST(ChunkWriter, AReaderThatKeepsReadingGetsTheWholeBody) {
    asio::io_context io;
    Connection c(io);
    constexpr std::size_t PIECES = 32, SIZE = 256 * 1024;
    std::atomic<std::size_t> received{0};
    std::thread reader([&] {
        std::vector<char> buffer(SMALL_BUFFER);
        for (ssize_t n; (n = ::recv(c.reader, buffer.data(), buffer.size(), 0)) > 0;) {
            received += static_cast<std::size_t>(n);
            std::this_thread::sleep_for(10ms);
        }
    });
    ChunkWriter writer(c.writer, 1s);
    std::vector<SharedPiece> pieces;
    for (std::size_t i = 0; i < PIECES; ++i)
        pieces.push_back(
            std::make_shared<const std::string>(SIZE, static_cast<char>('a' + i % 26)));
    auto sent = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await writer.write_all(std::move(pieces));
            co_await writer.finish();
            c.writer.shutdown(tcp::socket::shutdown_send);
        },
        asio::use_future);
    io.run();
    EXPECT_NO_THROW(sent.get());
    c.writer.close();  // the reader's end, even when the write failed
    reader.join();
    EXPECT_EQ(received, chunked_size(PIECES, SIZE));
}

// A reader that takes nothing: the write ends with timed_out once the kernel's buffers are full.
TEST(ChunkWriter, AReaderThatStopsIsCutOff) {
    asio::io_context io;
    Connection c(io);
    ChunkWriter writer(c.writer, 200ms);
    std::vector<SharedPiece> pieces{std::make_shared<const std::string>(4 * 1024 * 1024, 'x')};
    auto sent = asio::co_spawn(io, writer.write_all(std::move(pieces)), asio::use_future);
    io.run();
    try {
        sent.get();
        ADD_FAILURE() << "the write did not time out";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::timed_out);
    }
}

}  // namespace
}  // namespace ombrel::http
