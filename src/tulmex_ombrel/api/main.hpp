#pragma once
// The one HTTP application of the service: CORS policy, the route groups in their fixed order,
// the root and health endpoints and the static front end.
#include <filesystem>
#include <memory>

#include "platform/http/application.hpp"

namespace ombrel::api {

// Runs plug-in discovery into the process-wide registry, once per process.
void ensure_nodes_discovered();

// Builds the application: discovery (once), the process's services (services.hpp) with every
// store opened (a store that cannot be opened throws storage::StorageUnavailable, whose message
// is one line), each route group over them, CORS_ORIGINS (unset: loopback origins and the
// service's own only), what instances on one PostgreSQL database share (other_instances.hpp),
// the route groups in their fixed order, root and health, and the front end when its directory
// exists.
std::unique_ptr<http::Application> create_app();

// Where the front end's static files are looked for (the directory need not exist).
std::filesystem::path frontend_directory();

}  // namespace ombrel::api
