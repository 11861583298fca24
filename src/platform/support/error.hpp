#pragma once
// The kinds of failure inside the core. The HTTP layer maps them per route.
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

// Something named by id (a workflow, a node, an edge) does not exist. An invalid value too, so
// code that treats every ValueError alike keeps working.
class NotFound : public ValueError {
  public:
    using ValueError::ValueError;
};

// A value of the wrong type.
class TypeError : public Error {
  public:
    using Error::Error;
};

// Something the operation needs cannot be reached now (a database that went away, a file that
// cannot be written): the same call may succeed later. Whether a write under way took effect is
// unknown.
class Unavailable : public Error {
  public:
    using Error::Error;
};

}  // namespace ombrel
