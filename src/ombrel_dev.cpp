// ombrel_dev: the development start. The application on its own, served on 0.0.0.0:8000 with
// the server's defaults (its log level, access logging on); it reads no configuration file,
// sets up no logging (the service's loggers write warnings and above), prints no banner and
// takes no options. Variables that the application reads (CORS_ORIGINS, OMBREL_FILE_ROOTS,
// OMBREL_NODES_DIR, the TULMEX_* settings) still come from the process environment. run_ombrel
// is the way to start the service otherwise.
#include <iostream>

#include "platform/http/server.hpp"
#include "tulmex_ombrel/api/main.hpp"
#include "tulmex_ombrel/storage/sqlite_file.hpp"

int main() {
    std::unique_ptr<ombrel::http::Application> app;
    try {
        app = ombrel::api::create_app();
    } catch (const ombrel::storage::StorageUnavailable& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    try {
        ombrel::http::run_server(*app, {.host = "0.0.0.0", .port = 8000});
    } catch (const std::exception& e) {
        std::cerr << "Error starting server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
