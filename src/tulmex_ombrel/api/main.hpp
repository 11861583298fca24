#pragma once
// The one HTTP application of the service: CORS policy, the route groups in their fixed order,
// the root and health endpoints and the static front end.
#include <filesystem>
#include <memory>

#include "platform/http/application.hpp"

namespace ombrel::api {

// Builds the application. Reads CORS_ORIGINS; the node registry must be filled before.
std::unique_ptr<http::Application> create_app();

// Where the front end's static files are looked for (the directory need not exist).
std::filesystem::path frontend_directory();

}  // namespace ombrel::api
