// One connection: read a request, answer it, again while the client keeps the connection. The
// three steps are apart: reading (with the screening of the header), the plain answer, and the
// streamed answer, whose body has no end but its producer's (a chunked body keeps the
// connection for the next request; an HTTP/1.0 client's body ends with the connection).
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/http/chunk_writer.hpp"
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

// The answer's status line and headers, as the handler gave them.
template <class Body>
bhttp::response<Body> head_of(const Response& res, unsigned version) {
    bhttp::response<Body> msg{static_cast<bhttp::status>(res.status), version};
    if (!res.content_type.empty()) msg.set(bhttp::field::content_type, clean(res.content_type));
    for (const auto& [name, value] : res.headers) msg.insert(clean(name), clean(value));
    return msg;
}

// Says in `msg` whether the connection stays open, and returns it: `keep` unless the handler's
// own Connection header asks for a close. Where they agree, that header stays as the handler
// wrote it (an event stream's "keep-alive"; HTTP/1.1 would drop it as the default).
template <class Message>
bool settle_connection(Message& msg, bool keep) {
    if (msg.version() < 11) {
        msg.keep_alive(keep);
        return keep;
    }
    keep = keep && msg.keep_alive();
    if (!keep) msg.keep_alive(false);
    return keep;
}

// Completes when the peer closes the connection or it fails. What the peer sends meanwhile (its
// next request, pipelined) is kept for the connection to read after the answer, up to `limit`
// bytes; beyond that the watch reads no more and only a failing write can tell the peer left.
asio::awaitable<void> watch_peer(tcp::socket& socket, beast::flat_buffer& buffer,
                                 std::size_t limit) {
    while (buffer.size() < limit) {
        // Small reads: an idle stream must not hold a large buffer for a request that may never
        // come (thousands of event streams are open at once).
        const std::size_t room = std::min<std::size_t>(512, limit - buffer.size());
        auto [ec, n] = co_await socket.async_read_some(buffer.prepare(room), use_tuple);
        buffer.commit(n);
        if (ec) co_return;
    }
    asio::steady_timer never(socket.get_executor(), asio::steady_timer::time_point::max());
    co_await never.async_wait(use_tuple);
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

// A request that passed the screening, with what its answer needs to know of it.
struct Incoming {
    Request request;
    unsigned version = 11;
    bool keep_alive = true;
};

}  // namespace

class Server::Impl::Connection {
  public:
    Connection(Server::Impl& server, tcp::socket socket, ConnectionState& state)
        : server_(server), stream_(std::move(socket)), state_(state) {
        boost::system::error_code ec;
        auto remote = stream_.socket().remote_endpoint(ec);
        client_ = ec ? std::string("-")
                     : remote.address().to_string() + ":" + std::to_string(remote.port());
        state_.socket = &stream_.socket();
    }

    ~Connection() {
        state_.socket = nullptr;
        boost::system::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    asio::awaitable<void> serve() {
        while (!server_.stopping) {
            state_.busy = false;
            std::optional<Incoming> in = co_await read();
            if (!in) break;
            state_.busy = true;
            const Request& req = in->request;
            Response res = co_await server_.app.handle(in->request, server_.ioc.get_executor());
            if (res.status == 0) res.status = 200;
            server_.access->info("{} - \"{} {} HTTP/{}.{}\" {}", client_, req.method, req.target,
                                 in->version / 10, in->version % 10, res.status);
            const bool kept = res.stream && req.method != "HEAD"
                                  ? co_await write_streamed(res, *in)
                                  : co_await write_plain(std::move(res), *in);
            if (!kept) break;
        }
    }

  private:
    // Reads the next request and screens its header before the body is taken in. Nothing when
    // the connection is to close: the client left or idled, or was refused (and answered).
    asio::awaitable<std::optional<Incoming>> read() {
        const Server::Impl& s = server_;
        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(s.options.header_limit));
        parser.body_limit(s.options.body_limit);
        stream_.expires_after(first_ ? s.options.read_timeout : s.options.idle_timeout);
        first_ = false;
        auto [ec, n] = co_await bhttp::async_read_header(stream_, buffer_, parser, use_tuple);
        if (!ec) {
            if (auto framing = framing_refusal(parser.get(), parser.chunked())) {
                co_await refuse(framing->status, std::move(framing->detail));
                co_return std::nullopt;
            }
            if (auto detail = host_refusal(parser.get())) {
                co_await refuse(400, std::move(*detail));
                co_return std::nullopt;
            }
        }
        if (!ec && !parser.is_done()) {
            // Clients that ask first (curl does above 1 KiB) would otherwise wait a second.
            if (beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
                bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
                stream_.expires_after(s.options.write_timeout);
                std::tie(ec, n) = co_await bhttp::async_write(stream_, go_on, use_tuple);
            }
            stream_.expires_after(s.options.read_timeout);
            if (!ec)
                std::tie(ec, n) = co_await bhttp::async_read(stream_, buffer_, parser, use_tuple);
        }
        if (ec) {
            if (ec == bhttp::error::header_limit)
                co_await refuse(431,
                                fmt::format("Request header fields too large (limit: {} bytes)",
                                            s.options.header_limit));
            else if (ec == bhttp::error::body_limit)
                co_await refuse(413, fmt::format("Request body too large (limit: {} bytes)",
                                                 s.options.body_limit));
            else if (is_malformed(ec))
                co_await refuse(400, malformed_detail(ec));
            co_return std::nullopt;
        }

        auto& message = parser.get();
        Incoming in;
        in.version = message.version();
        in.keep_alive = message.keep_alive();
        Request& req = in.request;
        req.method = std::string(message.method_string());
        req.client_address = client_;
        if (!parse_target(req, message.target())) {
            co_await refuse(400, "Invalid request target");
            co_return std::nullopt;
        }
        for (const auto& field : message)
            req.headers.emplace_back(field.name_string(), field.value());
        req.body = std::move(message.body());
        co_return in;
    }

    std::optional<std::string> host_refusal(const bhttp::request_header<>& header) const {
        std::vector<std::string_view> values;
        for (auto [it, end] = header.equal_range(bhttp::field::host); it != end; ++it)
            values.push_back(it->value());
        return server_.hosts.refusal(header.version(), values);
    }

    // Answers a refused request with {"detail": ...} and lets the connection close.
    asio::awaitable<void> refuse(int status, std::string detail) {
        bhttp::response<bhttp::string_body> msg{static_cast<bhttp::status>(status), 11};
        msg.set(bhttp::field::content_type, JSON_MEDIA_TYPE);
        msg.body() = json::write(boost::json::object{{"detail", detail}});
        msg.keep_alive(false);
        msg.prepare_payload();
        stream_.expires_after(server_.options.write_timeout);
        auto [ec, n] = co_await bhttp::async_write(stream_, msg, use_tuple);
        if (!ec) co_await linger(stream_);
    }

    // An answer with its whole body (or none). True when the connection stays open.
    asio::awaitable<bool> write_plain(Response res, const Incoming& in) {
        auto msg = head_of<bhttp::string_body>(res, in.version);
        bool keep = in.keep_alive;
        bool head_only = false;
        if (has_no_body(res.status)) {
            // No body and no length.
        } else if (in.request.method == "HEAD") {
            // The framing a GET would have: its length, or for a streamed answer its chunks
            // (HTTP/1.1) or the close that ends it (HTTP/1.0).
            if (!res.stream)
                msg.content_length(res.body.size());
            else if (chunked_for(in))
                msg.set(bhttp::field::transfer_encoding, "chunked");
            else
                keep = false;
            head_only = res.stream != nullptr;
        } else {
            msg.body() = std::move(res.body);
            msg.prepare_payload();
        }
        keep = settle_connection(msg, keep && !server_.stopping);
        stream_.expires_after(server_.options.write_timeout);
        boost::system::error_code ec;
        if (head_only) {
            // Only the header: the serializer would otherwise write a final chunk after it.
            bhttp::response_serializer<bhttp::string_body> serializer(msg);
            std::tie(ec, std::ignore) =
                co_await bhttp::async_write_header(stream_, serializer, use_tuple);
        } else {
            std::tie(ec, std::ignore) = co_await bhttp::async_write(stream_, msg, use_tuple);
        }
        co_return !ec && keep;
    }

    // HTTP/1.0 knows no chunked coding: a streamed body goes to such a client as it is and ends
    // with the connection.
    static bool chunked_for(const Incoming& in) { return in.version >= 11; }

    // A streamed answer: the header, then the producer's pieces, then the end of the body when
    // the producer returns or the server ends the stream: the final chunk, or for an HTTP/1.0
    // client the close. A producer that fails, or a client that left, gets no end, and the
    // connection closes so the client can tell the body is cut. True when the connection stays
    // open: a whole chunked body, and neither the client nor the stop asked for a close.
    asio::awaitable<bool> write_streamed(Response& res, const Incoming& in) {
        const Request& req = in.request;
        const bool chunked = chunked_for(in);
        auto head = head_of<bhttp::empty_body>(res, in.version);
        head.chunked(chunked);
        const bool keep = settle_connection(head, chunked && in.keep_alive && !server_.stopping);
        bhttp::response_serializer<bhttp::empty_body> serializer(head);
        ChunkWriter writer(
            stream_.socket(), server_.options.write_timeout,
            chunked ? ChunkWriter::Framing::CHUNKED : ChunkWriter::Framing::UNTIL_CLOSE);
        // A stream that ends by itself is a request in flight, which a stop lets finish (within
        // the grace period); ending it early would hand the client a cut body that looks whole.
        if (!res.stream_finite) {
            state_.end_stream = [&writer] { writer.end(); };
            if (server_.stopping) writer.end();
        }
        bool complete = false;
        try {
            stream_.expires_after(server_.options.write_timeout);
            auto [ec, n] = co_await bhttp::async_write_header(stream_, serializer, use_tuple);
            stream_.expires_never();
            if (ec) throw boost::system::system_error(ec);
            complete = writer.ended();
            if (!complete) {
                auto ended =
                    co_await (produce(res.stream, writer, req.method + " " + req.target) ||
                              watch_peer(stream_.socket(), buffer_, server_.options.header_limit) ||
                              writer.wait_end());
                complete = ended.index() == 2 ||
                           (ended.index() == 0 && (std::get<0>(ended) || writer.ended()));
            }
            if (complete) co_await writer.finish();
        } catch (const boost::system::system_error& e) {
            complete = false;
            if (e.code() != asio::error::operation_aborted)
                server_.log->debug("Stream ended: {}", e.what());
        } catch (const std::exception& e) {
            complete = false;
            server_.log->error("Stream of {} {} failed: {}", req.method, req.target, e.what());
        }
        state_.end_stream = nullptr;
        co_return complete&& keep && !server_.stopping;
    }

    Server::Impl& server_;
    beast::tcp_stream stream_;
    ConnectionState& state_;
    std::string client_;
    beast::flat_buffer buffer_;
    bool first_ = true;
};

asio::awaitable<void> Server::Impl::serve_connection(tcp::socket socket, ConnectionState& state) {
    Connection connection(*this, std::move(socket), state);
    co_await connection.serve();
}

}  // namespace ombrel::http
