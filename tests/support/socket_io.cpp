/*
 * Plain blocking POSIX calls carry the test clients' traffic: a caller connects, sends the text
 * that request_text builds, then calls receive until it has enough. The descriptor belongs to the
 * caller, who must close it. Connecting and sending report failure by exception, receiving by its
 * return value.
 */
#include "socket_io.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ombrel::testing::socket_io {

bool same_name(std::string_view a, std::string_view b) {
    // Sizes are compared first, because strncasecmp is given one length for both views and views
    // need not end in a null.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int connect_to(const std::string& host, unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        throw std::runtime_error("bad address " + host);
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port));
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
        // by the peer into an error here instead of a SIGPIPE that would end the test program.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Appends what arrives before `deadline`; 0 on orderly close, -1 on time-out or error.
ssize_t receive(int fd, std::string& into, Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    // A deadline already passed gives -1 without polling: a negative time-out would make poll wait
    // forever.
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return -1;
    char buf[16 * 1024];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    return n < 0 ? -1 : n;
}

std::string request_text(std::string_view method, std::string_view target, const std::string& body,
                         const HeaderList& headers) {
    std::string text =
        std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    bool has_length = false;
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
        has_length = has_length || same_name(name, "Content-Length");
    }
    // An empty POST, PUT or PATCH still says "Content-Length: 0", while an empty GET says nothing.
    // A length among the caller's headers wins, even when it differs from the body's size.
    if (!has_length && (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH"))
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

}  // namespace ombrel::testing::socket_io
