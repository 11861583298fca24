// One connection: read a request, answer it, again while the client keeps the connection.
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <tuple>
#include <vector>

#include "platform/http/log.hpp"
#include "platform/http/request_framing.hpp"
#include "platform/http/server_impl.hpp"
#include "platform/json/text.hpp"

namespace ombrel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Header values come from handlers; a line break in one would start a header of its own.
std::string clean(std::string_view value) {
    std::string out(value);
    std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
    return out;
}

// A parse error of the request itself, as opposed to the connection ending or timing out.
bool is_malformed(const boost::system::error_code& ec) {
    if (ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) return false;
    return ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
           ec != bhttp::error::short_read && ec != bhttp::error::need_more;
}

bool has_no_body(int status) {
    return status == 204 || status == 304 || (status >= 100 && status < 200);
}

// Writes the streamed body as chunks straight to the socket, each with a time-out. The
// producer's writes can be refused from a given moment on (end()), so that the body can still be
// closed properly when the server stops.
class ChunkWriter final : public StreamWriter {
  public:
    ChunkWriter(tcp::socket& socket, std::chrono::milliseconds timeout)
        : socket_(socket), timeout_(timeout), end_signal_(socket.get_executor()) {
        boost::system::error_code ec;
        socket_.non_blocking(true, ec);  // a write that does not fit gives would_block
        end_signal_.expires_at(asio::steady_timer::time_point::max());
    }

    asio::awaitable<void> write(std::string piece) override {
        if (piece.empty()) co_return;  // an empty chunk would end the body
        std::string chunk = fmt::format("{:x}\r\n", piece.size());
        chunk += piece;
        chunk += "\r\n";
        ProducerWrite guard(*this);
        co_await send(std::move(chunk));
    }

    asio::awaitable<void> write_all(std::vector<SharedPiece> pieces) override {
        ProducerWrite guard(*this);
        // The size lines are reserved up front, so the buffers that point into them stay valid.
        std::vector<std::string> size_lines;
        size_lines.reserve(pieces.size());
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(3 * pieces.size());
        for (const SharedPiece& piece : pieces) {
            if (piece->empty()) continue;
            size_lines.push_back(fmt::format("{:x}\r\n", piece->size()));
            buffers.push_back(asio::buffer(size_lines.back()));
            buffers.push_back(asio::buffer(*piece));
            buffers.push_back(asio::buffer(CHUNK_END));
        }
        if (!buffers.empty()) co_await send_buffers(buffers);
    }

    // Bytes of the framing: the head before the body, the final chunk after it.
    asio::awaitable<void> send(std::string bytes) { co_await send_buffers(asio::buffer(bytes)); }

    // Refuses the producer's further writes (operation_aborted) and has wait_end() complete: at
    // once when no write is under way, else when it has gone out, so no chunk is ever cut.
    void end() {
        ended_ = true;
        if (!writing_) end_signal_.cancel();
    }
    bool ended() const { return ended_; }
    asio::awaitable<void> wait_end() {
        if (!ended_ || writing_)
            co_await end_signal_.async_wait(asio::as_tuple(asio::use_awaitable));
    }

  private:
    static constexpr std::string_view CHUNK_END = "\r\n";

    // Marks a write of the producer as under way for as long as it lives.
    class ProducerWrite {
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

    // What the socket takes at once is written without suspending, so a write costs the loop no
    // turn while the client keeps up, and a stream drains its queue faster than a burst of
    // runs fills it. Only the rest is awaited, with the time-out.
    template <class Buffers>
    asio::awaitable<void> send_buffers(const Buffers& buffers) {
        beast::buffers_suffix<Buffers> rest(buffers);
        boost::system::error_code ec;
        while (!ec && beast::buffer_bytes(rest) > 0) rest.consume(socket_.write_some(rest, ec));
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
            throw boost::system::system_error(ec);
        if (beast::buffer_bytes(rest) == 0) co_return;
        asio::steady_timer timer(socket_.get_executor(), timeout_);
        auto done = co_await (asio::async_write(socket_, rest, asio::use_awaitable) ||
                              timer.async_wait(asio::use_awaitable));
        if (done.index() == 1) throw boost::system::system_error(asio::error::timed_out);
    }

    tcp::socket& socket_;
    std::chrono::milliseconds timeout_;
    asio::steady_timer end_signal_;  // never expires; cancelled when the body is to end
    bool ended_ = false;
    bool writing_ = false;
};

// Completes when the peer closes or sends anything: either way the stream is over.
asio::awaitable<void> watch_peer(tcp::socket& socket) {
    char scratch[512];
    co_await socket.async_read_some(asio::buffer(scratch), use_tuple);
}

// Completes with false when the producer fails. `a || b` waits for the first branch that
// *succeeds*, so a failure that escaped here would leave the client waiting on an open stream.
asio::awaitable<bool> produce(const StreamProducer& producer, ChunkWriter& writer,
                              const std::string& what) {
    try {
        co_await producer(writer);
        co_return true;
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted)
            http_logger("http.server")->debug("Stream of {} ended: {}", what, e.what());
    } catch (const std::exception& e) {
        http_logger("http.server")->error("Stream of {} failed: {}", what, e.what());
    }
    co_return false;
}

std::string reason_of(int status) {
    auto r = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    return r.empty() ? std::string("Unknown") : std::string(r);
}

// After an answer to a refused request, read what the client still sends for a moment, so that
// closing does not reset the connection before the client has read the answer.
asio::awaitable<void> linger(beast::tcp_stream& stream) {
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    static thread_local char scratch[16 * 1024];
    for (std::size_t total = 0; total < 8 * 1024 * 1024;) {
        auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
        if (read_ec) break;
        total += n;
    }
}

}  // namespace

asio::awaitable<void> Server::Impl::serve_connection(tcp::socket socket, ConnectionState& state) {
    boost::system::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    const std::string client =
        ec ? std::string("-") : remote.address().to_string() + ":" + std::to_string(remote.port());
    beast::tcp_stream stream(std::move(socket));
    state.socket = &stream.socket();
    beast::flat_buffer buffer;
    bool first = true;

    auto host_refusal = [this](const bhttp::request_header<>& header) {
        std::vector<std::string_view> values;
        for (auto [it, end] = header.equal_range(bhttp::field::host); it != end; ++it)
            values.push_back(it->value());
        return hosts.refusal(header.version(), values);
    };

    auto refuse = [&](int status, std::string detail) -> asio::awaitable<void> {
        bhttp::response<bhttp::string_body> msg{static_cast<bhttp::status>(status), 11};
        msg.set(bhttp::field::content_type, JSON_MEDIA_TYPE);
        msg.body() = json::write(boost::json::object{{"detail", detail}});
        msg.keep_alive(false);
        msg.prepare_payload();
        stream.expires_after(options.write_timeout);
        auto [write_ec, n] = co_await bhttp::async_write(stream, msg, use_tuple);
        if (!write_ec) co_await linger(stream);
    };

    while (!stopping) {
        state.busy = false;
        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
        parser.body_limit(options.body_limit);
        stream.expires_after(first ? options.read_timeout : options.idle_timeout);
        first = false;
        auto [read_ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
        if (!read_ec) {
            // Judged on the header alone, so that a refused request's body is never taken in.
            if (auto framing = framing_refusal(parser.get(), parser.chunked())) {
                co_await refuse(framing->status, std::move(framing->detail));
                break;
            }
            if (auto detail = host_refusal(parser.get())) {
                co_await refuse(400, std::move(*detail));
                break;
            }
        }
        if (!read_ec && !parser.is_done()) {
            // Clients that ask first (curl does above 1 KiB) would otherwise wait a second.
            if (beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
                stream.expires_after(options.write_timeout);
                static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
                std::tie(read_ec, n) =
                    co_await asio::async_write(stream, asio::buffer(go_on), use_tuple);
            }
            stream.expires_after(options.read_timeout);
            if (!read_ec)
                std::tie(read_ec, n) =
                    co_await bhttp::async_read(stream, buffer, parser, use_tuple);
        }
        if (read_ec) {
            if (read_ec == bhttp::error::header_limit)
                co_await refuse(431,
                                fmt::format("Request header fields too large (limit: {} bytes)",
                                            options.header_limit));
            else if (read_ec == bhttp::error::body_limit)
                co_await refuse(413, fmt::format("Request body too large (limit: {} bytes)",
                                                 options.body_limit));
            else if (is_malformed(read_ec))
                co_await refuse(400, malformed_detail(read_ec));
            break;
        }
        state.busy = true;
        auto& message = parser.get();
        const unsigned version = message.version();

        Request req;
        req.method = std::string(message.method_string());
        req.client_address = client;
        if (!parse_target(req, message.target())) {
            co_await refuse(400, "Invalid request target");
            break;
        }
        for (const auto& field : message)
            req.headers.emplace_back(field.name_string(), field.value());
        req.body = std::move(message.body());
        const bool head = req.method == "HEAD";
        bool keep = message.keep_alive();

        Response res = co_await app.handle(req);
        if (res.status == 0) res.status = 200;
        access->info("{} - \"{} {} HTTP/{}.{}\" {}", client, req.method, req.target, version / 10,
                     version % 10, res.status);

        if (res.stream && !head) {
            // The body has no end but its producer's: the connection closes after it.
            stream.expires_never();
            std::string header = fmt::format("HTTP/{}.{} {} {}\r\n", version / 10, version % 10,
                                             res.status, reason_of(res.status));
            if (!res.content_type.empty())
                header += "Content-Type: " + clean(res.content_type) + "\r\n";
            for (const auto& [name, value] : res.headers)
                header += clean(name) + ": " + clean(value) + "\r\n";
            header += "Transfer-Encoding: chunked\r\n\r\n";
            ChunkWriter writer(stream.socket(), options.write_timeout);
            state.end_stream = [&writer] { writer.end(); };
            if (stopping) writer.end();
            try {
                co_await writer.send(std::move(header));
                // The body ends properly when its producer returns or the server stops it; a
                // producer that fails, or a client that left, gets no final chunk.
                bool complete = writer.ended();
                if (!complete) {
                    auto ended =
                        co_await (produce(res.stream, writer, req.method + " " + req.target) ||
                                  watch_peer(stream.socket()) || writer.wait_end());
                    complete = ended.index() == 2 ||
                               (ended.index() == 0 && (std::get<0>(ended) || writer.ended()));
                }
                if (complete) co_await writer.send("0\r\n\r\n");
            } catch (const boost::system::system_error& e) {
                if (e.code() != asio::error::operation_aborted)
                    log->debug("Stream ended: {}", e.what());
            } catch (const std::exception& e) {
                log->error("Stream of {} {} failed: {}", req.method, req.target, e.what());
            }
            state.end_stream = nullptr;
            break;
        }

        bhttp::response<bhttp::string_body> msg{static_cast<bhttp::status>(res.status), version};
        if (!res.content_type.empty()) msg.set(bhttp::field::content_type, clean(res.content_type));
        for (const auto& [name, value] : res.headers) msg.insert(clean(name), clean(value));
        if (has_no_body(res.status)) {
            // No body and no length.
        } else if (head || res.stream) {
            if (!res.stream) msg.content_length(res.body.size());
            keep = keep && !res.stream;
        } else {
            msg.body() = std::move(res.body);
            msg.prepare_payload();
        }
        keep = keep && !stopping;
        msg.keep_alive(keep);
        stream.expires_after(options.write_timeout);
        auto [write_ec, written] = co_await bhttp::async_write(stream, msg, use_tuple);
        if (write_ec || !keep) break;
    }
    state.socket = nullptr;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
}

}  // namespace ombrel::http
