/*
 * Received bytes collect in one buffer, from which the answer's head is parsed once and the chunks
 * are then cut off at the front. The constructor sends the request without waiting for an answer;
 * status, header and next_chunk each make sure that the head has been read first. A closed
 * connection and the final zero-length chunk both set `ended`, but the latter alone sets
 * `complete`.
 */
#include "stream_test_client.hpp"

#include <unistd.h>

#include <stdexcept>

#include "socket_io.hpp"

namespace ombrel::testing {

using namespace socket_io;

struct StreamClient::Impl {
    int fd = -1;
    std::string buffer;
    bool head_read = false;
    bool ended = false;
    bool complete = false;
    int status = 0;
    HeaderList headers;

    // True when bytes were added. False covers close, time-out and error alike; `ended` tells the
    // close from the other two.
    bool fill(Clock::time_point deadline) {
        ssize_t n = receive(fd, buffer, deadline);
        if (n == 0) ended = true;
        return n > 0;
    }
    void read_head() {
        if (head_read) return;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        std::size_t end;
        // One deadline covers the whole head, however many pieces it arrives in.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill(deadline)) throw std::runtime_error("no answer head");
        std::string_view head(buffer.data(), end);
        auto line_end = head.find("\r\n");
        std::string_view status_line = head.substr(0, line_end);
        // "HTTP/1.1 " takes nine characters, so the three digits of "HTTP/1.1 200 OK" start at
        // index 9.
        status = std::stoi(std::string(status_line.substr(9, 3)));
        head.remove_prefix(std::min(head.size(), line_end + 2));
        while (!head.empty()) {
            auto eol = head.find("\r\n");
            std::string_view line = head.substr(0, eol);
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
            if (eol == std::string_view::npos) break;
            head.remove_prefix(eol + 2);
        }
        // `head` is a view into the buffer, so the erase has to follow the parsing. Body bytes
        // that came along with the head stay for next_chunk.
        buffer.erase(0, end + 4);
        head_read = true;
    }
};

StreamClient::StreamClient(unsigned short port, std::string_view target, const HeaderList& headers,
                           std::string host)
    : impl_(std::make_unique<Impl>()) {
    impl_->fd = connect_to(host, port);
    send_all(impl_->fd, request_text("GET", target, {}, headers));
}

StreamClient::~StreamClient() {
    disconnect();
}

int StreamClient::status() {
    impl_->read_head();
    return impl_->status;
}

std::optional<std::string> StreamClient::header(std::string_view name) {
    impl_->read_head();
    for (const auto& [key, value] : impl_->headers)
        if (same_name(key, name)) return value;
    return std::nullopt;
}

std::optional<std::string> StreamClient::next_chunk(std::chrono::milliseconds timeout) {
    Impl& s = *impl_;
    s.read_head();
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto eol = s.buffer.find("\r\n");
        if (eol != std::string::npos) {
            std::size_t size = std::stoul(s.buffer.substr(0, eol), nullptr, 16);
            if (size == 0) {
                // The zero chunk stays in the buffer, so a further call finds it again and returns
                // nothing at once.
                s.ended = true;
                s.complete = true;
                return std::nullopt;
            }
            // A chunk is taken when its data and closing CRLF are both there: "5\r\nhello\r\n" has
            // eol 1 and size 5, so it needs 10 bytes and its data starts at 3.
            if (s.buffer.size() >= eol + 2 + size + 2) {
                std::string piece = s.buffer.substr(eol + 2, size);
                s.buffer.erase(0, eol + 2 + size + 2);
                return piece;
            }
        }
        if (s.ended || !s.fill(deadline)) return std::nullopt;
    }
}

bool StreamClient::wait_closed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!impl_->ended) {
        // Chunks read here are thrown away. Each call gets the time that is left, so a busy stream
        // cannot stretch the total; nothing returned while `ended` is unset means time-out or
        // error.
        if (auto piece = next_chunk(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            !piece && !impl_->ended)
            return false;
    }
    return true;
}

bool StreamClient::complete() const {
    return impl_->complete;
}

void StreamClient::disconnect() {
    if (impl_ && impl_->fd >= 0) {
        ::close(impl_->fd);
        impl_->fd = -1;
    }
}

}  // namespace ombrel::testing
