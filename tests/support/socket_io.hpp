#pragma once
// Blocking socket helpers of the test clients: loopback connections with time-outs.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "http_test_client.hpp"

namespace ombrel::testing::socket_io {

using Clock = std::chrono::steady_clock;

bool same_name(std::string_view a, std::string_view b);
// A connected TCP socket with TCP_NODELAY; throws std::runtime_error on failure.
int connect_to(const std::string& host, unsigned short port);
void send_all(int fd, std::string_view bytes);
// Appends what arrives before `deadline`; 0 on orderly close, -1 on time-out or error.
ssize_t receive(int fd, std::string& into, Clock::time_point deadline);
// An HTTP/1.1 request with Host and, where a body goes or may go, Content-Length.
std::string request_text(std::string_view method, std::string_view target, const std::string& body,
                         const HeaderList& headers);

}  // namespace ombrel::testing::socket_io
