#pragma once
// The three JSON texts of the service, written from a Boost.JSON value.
//   compact:   HTTP bodies. "," and ":" without blanks, UTF-8 as is; a non-finite number is
//   refused. sse:       SSE data lines. ", " and ": ", everything outside printable ASCII
//   \u-escaped. canonical: cache keys. Like sse, with object members sorted by key at every depth
//   and
//              NaN / Infinity / -Infinity written as such.
#include <boost/json/fwd.hpp>
#include <string>
#include <string_view>

#include "platform/support/error.hpp"

namespace ombrel::json {

enum class Style { compact, sse, canonical };

// Raised by the compact writer for NaN or an infinity, which JSON cannot hold.
class NonFiniteNumber : public ValueError {
  public:
    NonFiniteNumber() : ValueError("Out of range float values are not JSON compliant") {}
};

void write_to(std::string& out, const boost::json::value& v, Style style);
std::string write(const boost::json::value& v, Style style = Style::compact);

// Appends `s` as a quoted JSON string; `ascii` escapes everything outside space..tilde.
// Invalid UTF-8 sequences are written as U+FFFD.
void append_string(std::string& out, std::string_view s, bool ascii);

}  // namespace ombrel::json
