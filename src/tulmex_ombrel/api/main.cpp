#include "tulmex_ombrel/api/main.hpp"

#include <boost/json.hpp>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "platform/http/response.hpp"

namespace ombrel::api {
namespace {

namespace bj = boost::json;

std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

// A build tree has CMakeCache.txt beside bin/; an installed (packaged) tree does not.
bool running_from_build_tree(const std::filesystem::path& exe_dir) {
    std::error_code ec;
    return std::filesystem::exists(exe_dir.parent_path() / "CMakeCache.txt", ec);
}

void add_root_routes(http::Application& app) {
    app.add_route({
        .method = "GET",
        .path = "/",
        .operation = "root",
        .description = "Name of the service and where its API documentation lies.",
        .handler = [](http::Request&) -> boost::asio::awaitable<http::Response> {
            co_return http::json_response(
                bj::object{{"message", "Tulmex Ombrel API"}, {"docs", "/docs"}, {"redoc", "/redoc"}});
        },
    });
    app.add_route({
        .method = "GET",
        .path = "/health",
        .operation = "health_check",
        .description = "Answers whenever the server can answer at all.",
        .handler = [](http::Request&) -> boost::asio::awaitable<http::Response> {
            co_return http::json_response(bj::object{{"status", "healthy"}});
        },
    });
}

}  // namespace

std::filesystem::path frontend_directory() {
    const std::filesystem::path relative = std::filesystem::path("frontend") / "ombrelfrontend";
    auto exe_dir = executable_dir();
    if (running_from_build_tree(exe_dir)) return std::filesystem::current_path() / relative;
    auto data_dir = exe_dir.parent_path() / "share" / "ombrel" / relative;
    std::error_code ec;
    if (std::filesystem::is_directory(data_dir, ec)) return data_dir;
    return exe_dir / relative;
}

std::unique_ptr<http::Application> create_app() {
    auto app = std::make_unique<http::Application>(http::AppInfo{
        .title = "Tulmex Ombrel API",
        .description = "REST API for managing engineering design data",
        .version = "1.0.0",
    });
    const char* origins = std::getenv("CORS_ORIGINS");
    app->set_cors(http::CorsPolicy::from_origins_text(origins ? origins : "*"));

    add_root_routes(*app);

    auto frontend = frontend_directory();
    std::error_code ec;
    if (std::filesystem::is_directory(frontend, ec)) app->mount_static("/frontend", frontend);
    return app;
}

}  // namespace ombrel::api
