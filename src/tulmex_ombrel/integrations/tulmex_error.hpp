#pragma once
// The one error through which the design-tool integration reports every failure.
#include <optional>
#include <string>

#include "platform/support/error.hpp"

namespace ombrel::integrations {

class TulmexAPIError : public Error {
  public:
    explicit TulmexAPIError(const std::string& message,
                            std::optional<int> status_code = std::nullopt)
        : Error(message), status(status_code) {}

    // The HTTP status of the tool's error answer; absent for every other failure.
    std::optional<int> status;
};

}  // namespace ombrel::integrations
