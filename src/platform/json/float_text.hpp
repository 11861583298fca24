#pragma once
// Text of a 64-bit float as every JSON text of the service writes it: the shortest digits that
// read back to the same value; positional for 1e-4 <= |x| < 1e16 with ".0" on integral values,
// otherwise exponent form with a sign and at least two digits (1e-05, 1.5e+16).
#include <string>

namespace ombrel::json {

// Appends the text of a finite `x`. Non-finite values are written NaN, Infinity, -Infinity.
void append_double(std::string& out, double x);

std::string double_text(double x);

}  // namespace ombrel::json
