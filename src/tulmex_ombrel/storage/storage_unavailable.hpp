#pragma once
// A store that cannot be opened: the message is the one line start-up shows.
#include "platform/support/error.hpp"

namespace ombrel::storage {

class StorageUnavailable : public Error {
  public:
    using Error::Error;
};

}  // namespace ombrel::storage
