#pragma once
// The two ways an outgoing exchange fails, told apart so callers can react differently: the peer
// was too slow in one phase (TimeoutError), or the exchange itself broke (TransportError).
// An error answer of the server (4xx, 5xx) is not a failure of the client; it is a Response.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/support/enum_names.hpp"
#include "platform/support/error.hpp"

namespace ombrel::http::client {

// The phases that have their own time-out.
enum class Phase {
    CONNECT,    // name resolution, TCP connection and TLS handshake
    SEND,       // writing the request
    READ,       // each wait for data of the answer
    POOL_WAIT,  // waiting for a free pooled connection to the same origin
    DEADLINE,   // not a phase: the request as a whole ran past ClientOptions::deadline
};

inline constexpr auto phase_names = support::enum_names<Phase>({
    {Phase::CONNECT, "connect"},
    {Phase::SEND, "send"},
    {Phase::READ, "read"},
    {Phase::POOL_WAIT, "pool wait"},
    {Phase::DEADLINE, "deadline"},
});
inline std::string_view phase_name(Phase phase) {
    return phase_names.name(phase);
}

class TimeoutError : public Error {
  public:
    // `where` names the peer ("127.0.0.1:8080"); the text says the phase and the limit.
    TimeoutError(Phase phase, std::string_view where, std::chrono::nanoseconds limit);

    Phase phase() const { return phase_; }

  private:
    Phase phase_;
};

// Refused or reset connections, protocol violations (a status outside 100-599 or a switch of
// protocols included), an answer over the size limits, an invalid or unsupported URL, a closed
// client, a failed TLS verification.
class TransportError : public Error {
  public:
    using Error::Error;
};

}  // namespace ombrel::http::client
