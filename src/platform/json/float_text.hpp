#pragma once
// Text of a 64-bit float as every JSON text of the service writes it: the shortest digits that
// read back to the same value; positional for 1e-4 <= |x| < 1e16 with ".0" on integral values,
// otherwise exponent form with a sign and at least two digits (1e-05, 1.5e+16).
//
//   char buf[json::MAX_DOUBLE_TEXT];
//   out.append(buf, json::write_double(buf, x));   // hot loops: no string growth per number
//   json::append_double(out, x);                    // everywhere else
#include <cstddef>
#include <string>

namespace ombrel::json {

// Room that write_double needs: "-1.2345678901234567e-308" is the longest text (24 chars).
inline constexpr std::size_t MAX_DOUBLE_TEXT = 32;

// Writes the text of a finite `x` at `p` and returns its end. Non-finite values are the caller's
// to spell (each text has its own rule for them).
char* write_double(char* p, double x);

// Appends the text of `x`; NaN, Infinity and -Infinity by name.
void append_double(std::string& out, double x);

std::string double_text(double x);

}  // namespace ombrel::json
