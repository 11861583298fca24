#pragma once
// The HTTP application: routes in registration order, static directories after them, the CORS
// policy around everything, the generated OpenAPI document with its two documentation pages, and
// the one place where failures become answers.
//
//   Application app({.title = "Tulmex Ombrel API", .version = "1.0.0"});
//   app.set_cors(CorsPolicy::local_origins());
//   RouteGroup g("/workflows", "Workflows");
//   g.add({.method = "GET", .path = "/", .operation = "list_workflows", .handler = ...});
//   app.include(g);
//   app.mount_static("/frontend", "frontend/ombrelfrontend");
//   app.add_stop_hook([&] { listener.stop(); });   // tasks of its own that keep the loop busy
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/cors.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/route.hpp"
#include "platform/http/router.hpp"
#include "platform/http/static_files.hpp"

namespace ombrel::http {

// A tag of the API document, listed at its top in this order.
struct TagDoc {
    std::string name{};
    std::string description{};
};

struct AppInfo {
    std::string title = "API";
    std::string description{};
    std::string version = "0.1.0";
    // The document's tags; a tag that routes use but that is not listed here follows them with
    // the description default_tag_description.
    std::vector<TagDoc> tags{};
    std::string default_tag_description = "Operations added by plug-ins";
    // Where the documentation pages' scripts and styles lie; empty: default_docs_assets_dir().
    std::filesystem::path docs_assets_dir{};
};

class Application {
  public:
    // Registers GET /openapi.json, /docs and /redoc first, outside the document.
    explicit Application(AppInfo info = {});
    // The built-in routes refer to the application itself.
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const AppInfo& info() const { return info_; }

    // Throws ValueError for a malformed path template.
    void add_route(Route route);
    void include(const RouteGroup& group);
    // Serves `dir` below `prefix` after all routes, whether the directory exists or not.
    void mount_static(std::string prefix, const std::filesystem::path& dir);
    void set_cors(CorsPolicy policy) { cors_ = std::move(policy); }
    const CorsPolicy& cors() const { return cors_; }

    // Runs `hook` on the state loop each time a server of this application has stopped serving
    // (no connection is left and none is accepted), before the server's run() returns. For
    // tasks the application runs on that loop besides the requests (a listener on a shared
    // database, say), which would otherwise keep the loop and the process going: the hook ends
    // them, and run() returns once they have ended. Hooks run in the order they were added and
    // must not throw.
    void add_stop_hook(std::function<void()> hook);
    // Runs the hooks; the server calls it.
    void run_stop_hooks() const;

    const std::deque<Route>& routes() const { return router_.routes(); }
    // Built from the declared routes and records on first use and kept until a route is added.
    const boost::json::object& openapi();

    // Answers one request and never throws: a handler's HttpError becomes {"detail": ...},
    // validation failures 422 with the list, anything else the generic 500 (logged).
    //
    // The handler of a route that is not `stateless` runs on `state`, the one loop on which
    // handlers touch the service's state, and so does the producer of its streamed answer (unless
    // the answer says `stream_stateless`), whose writes come back to the caller's loop
    // (state_loop.hpp). Everything else happens on the
    // caller's executor: CORS, routing, validation, static files, refusals and stateless routes.
    // Without `state`, everything runs on the caller's executor.
    boost::asio::awaitable<Response> handle(Request& req, boost::asio::any_io_executor state);
    boost::asio::awaitable<Response> handle(Request& req);

  private:
    boost::asio::awaitable<Response> dispatch(Request& req, boost::asio::any_io_executor state);
    Response redirect_or_not_found(const Request& req) const;
    bool is_known(std::string_view path) const;

    AppInfo info_;
    Router router_;
    std::vector<StaticMount> mounts_;
    CorsPolicy cors_;
    std::vector<std::function<void()>> stop_hooks_;
    std::mutex openapi_mutex_;  // the document is built on first use, on any I/O thread
    std::optional<boost::json::object> openapi_;
};

// The generic answer to a failure that no handler maps.
Response internal_error_response();

}  // namespace ombrel::http
