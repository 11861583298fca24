#pragma once
// The three JSON texts of the service, written from a Boost.JSON value.
//   compact:   HTTP bodies. "," and ":" without blanks, UTF-8 as is. NaN and the infinities,
//              which JSON cannot hold, are written as null: NaN is the data's missing value,
//              and an answer that holds one must still be readable.
//   sse:       SSE data lines. ", " and ": ", everything outside printable ASCII \u-escaped.
//   canonical: cache keys. Like sse, with object members sorted by key at every depth.
// sse and canonical write NaN, Infinity and -Infinity by name.
#include <boost/json/fwd.hpp>
#include <string>
#include <string_view>

namespace ombrel::json {

enum class Style { compact, sse, canonical };

void write_to(std::string& out, const boost::json::value& v, Style style);
std::string write(const boost::json::value& v, Style style = Style::compact);

// Appends `s` as a quoted JSON string; `ascii` escapes everything outside space..tilde.
// Invalid UTF-8 sequences are written as U+FFFD.
void append_string(std::string& out, std::string_view s, bool ascii);

}  // namespace ombrel::json
