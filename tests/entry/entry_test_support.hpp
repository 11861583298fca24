#pragma once
// What the tests of the entry executables share: a free port, waiting for the service to answer,
// counting lines in what it printed.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "http_test_client.hpp"

namespace ombrel::testing {

// A port that was free a moment ago; the child binds it right after.
inline unsigned short free_loopback_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

// The health answer once the child serves, polling while it starts; empty if it never does.
inline std::string health_once_up(unsigned short port) {
    for (int i = 0; i < 200; ++i) {
        try {
            return ombrel::testing::HttpTestClient(port).get("/health").body;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return {};
}

inline std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace ombrel::testing
