#pragma once
// The two kinds of failure inside the core. The HTTP layer maps them per route.
#include <stdexcept>
#include <string>

namespace ombrel {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An invalid value or state.
class ValueError : public Error {
  public:
    using Error::Error;
};

// A value of the wrong type.
class TypeError : public Error {
  public:
    using Error::Error;
};

}  // namespace ombrel
