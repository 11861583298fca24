// The HTTP application: route registration, dispatch, failure mapping and the documents.
#include "platform/http/application.hpp"

#include <spdlog/spdlog.h>
#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>
#include <boost/system/system_error.hpp>

#include "platform/http/docs_pages.hpp"
#include "platform/http/log.hpp"
#include "platform/http/openapi.hpp"
#include "platform/http/params.hpp"
#include "platform/http/state_loop.hpp"

namespace ombrel::http {

namespace asio = boost::asio;

namespace {

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// The exception object is built only for its to_json(), not thrown. Errors collected by dispatch()
// and a ValidationError caught in handle() thus give the same body.
Response validation_response(const std::vector<record::FieldError>& errors) {
    record::ValidationError e("Request", errors);
    return json_response(422, boost::json::object{{"detail", e.to_json()}});
}

Response html_response(std::string page) {
    return text_response(200, std::move(page), "text/html; charset=utf-8");
}

}  // namespace

Response internal_error_response() {
    return text_response(500, "Internal Server Error", "text/plain; charset=utf-8");
}

Application::Application(AppInfo info) : info_(std::move(info)) {
    // Must come before the mount at the end of the constructor, which reads this directory.
    if (info_.docs_assets_dir.empty()) info_.docs_assets_dir = default_docs_assets_dir();
    add_route({.method = "GET",
               .path = "/openapi.json",
               .operation = "openapi",
               .include_in_schema = false,
               .handler = [this](Request&) -> asio::awaitable<Response> {
                   co_return json_response(200, openapi());
               },
               .stateless = true});
    // The documentation routes are stateless, so they run on the caller's loop and do not wait for
    // the state loop.
    add_route({.method = "GET",
               .path = "/docs",
               .operation = "swagger_ui_html",
               .include_in_schema = false,
               .handler = [this](Request&) -> asio::awaitable<Response> {
                   co_return html_response(swagger_ui_page(info_.title, "/openapi.json"));
               },
               .stateless = true});
    add_route({.method = "GET",
               .path = "/redoc",
               .operation = "redoc_html",
               .include_in_schema = false,
               .handler = [this](Request&) -> asio::awaitable<Response> {
                   co_return html_response(redoc_page(info_.title, "/openapi.json"));
               },
               .stateless = true});
    // This mount is the first in the list, and dispatch() takes the first that covers a path, so a
    // later mount cannot take over paths under this prefix.
    mount_static(std::string(DOCS_ASSETS_PREFIX), info_.docs_assets_dir);
}

void Application::add_route(Route route) {
    if (!route.handler) throw ValueError("Route '" + route.operation + "' has no handler");
    router_.add(std::move(route));
    // Drops the cached document so that the next openapi() call includes the new route. When the
    // router throws, this is not reached and the cached document stays.
    openapi_.reset();
}

// Routes are copied, so the group is unchanged and can be included again. If one route throws,
// those before it stay registered.
void Application::include(const RouteGroup& group) {
    for (const Route& r : group.routes()) add_route(r);
}

void Application::mount_static(std::string prefix, const std::filesystem::path& dir) {
    mounts_.emplace_back(std::move(prefix), dir);
}

void Application::add_stop_hook(std::function<void()> hook) {
    stop_hooks_.push_back(std::move(hook));
}

void Application::run_stop_hooks() const {
    for (const auto& hook : stop_hooks_) hook();
}

const boost::json::object& Application::openapi() {
    std::lock_guard lock(openapi_mutex_);
    // Check and build happen under one lock, so simultaneous first requests build the document
    // once. The returned reference outlives the lock and is valid until add_route() drops the
    // document.
    if (!openapi_) openapi_ = build_openapi(info_, router_.routes());
    return *openapi_;
}

asio::awaitable<Response> Application::handle(Request& req) {
    // Passing the current executor as the state loop makes both equal in dispatch(), so a streamed
    // answer is not moved to another loop.
    co_return co_await handle(req, co_await asio::this_coro::executor);
}

asio::awaitable<Response> Application::handle(Request& req, asio::any_io_executor state) {
    Response res;
    try {
        // A preflight is answered before routing, so it reaches neither the router nor a handler.
        if (auto preflight = cors_.preflight(req))
            res = std::move(*preflight);
        else
            res = co_await dispatch(req, std::move(state));
    } catch (const HttpError& e) {
        res = detail_response(e.status(), e.detail());
        for (const auto& [name, value] : e.headers()) set_header(res.headers, name, value);
    } catch (const record::ValidationError& e) {
        res = validation_response(e.errors());
    } catch (const boost::system::system_error& e) {
        // A request cancelled by the server's stop needs no report beyond the access log.
        if (e.code() != asio::error::operation_aborted)
            http_logger("http.server")
                ->error("Exception in {} {}: {}", req.method, req.target, e.what());
        res = internal_error_response();
    } catch (const std::exception& e) {
        http_logger("http.server")
            ->error("Exception in {} {}: {}", req.method, req.target, e.what());
        res = internal_error_response();
    } catch (...) {
        http_logger("http.server")
            ->error("Exception in {} {}: unknown error", req.method, req.target);
        res = internal_error_response();
    }
    // These statuses carry no body, whatever the handler put in. The stream has to go as well as
    // the body, or there would still be something to send.
    if (res.status == 204 || res.status == 304) {
        res.body.clear();
        res.content_type.clear();
        res.stream = nullptr;
    }
    // Comes after the try block so that refusals and failures get the CORS treatment too, not just
    // successful answers.
    cors_.apply(req, res);
    co_return res;
}

asio::awaitable<Response> Application::dispatch(Request& req, asio::any_io_executor state) {
    RouteMatch match = router_.find(req.method, req.path);
    if (!match.route) {
        // A path that a route knows under another method ends here with 405, so a static mount
        // covering the same path is not tried.
        if (!match.allowed_methods.empty()) {
            Response r = detail_response(405, "Method Not Allowed");
            r.headers.emplace_back("Allow", join(match.allowed_methods));
            co_return r;
        }
        for (const StaticMount& mount : mounts_)
            if (mount.covers(req.path)) co_return mount.serve(req);
        co_return redirect_or_not_found(req);
    }
    const Route& route = *match.route;
    req.path_params = std::move(match.path_params);
    std::vector<record::FieldError> errors;
    // Both binders append to one list, so the client gets parameter and body errors in a single
    // answer. The handler does not run while the list has entries.
    bind_parameters(route, req, errors);
    bind_body(route, req, errors);
    if (!errors.empty()) co_return validation_response(errors);
    const asio::any_io_executor here = co_await asio::this_coro::executor;
    // The state executor is copied here, not moved, because the stream check below still needs it.
    Response res = co_await call_on(route.stateless ? here : state, route, req);
    if (res.stream && !res.stream_stateless && !route.stateless && state != here)
        res.stream = produce_on(state, std::move(res.stream));
    // Status 0 means the handler chose none. Filling it in here, before control returns to
    // handle(), lets a route declared as 204 have its body removed there.
    if (res.status == 0) res.status = route.status;
    co_return res;
}

// Asks about the path alone, without a method, so a redirect may lead to a path that then answers
// 405.
bool Application::is_known(std::string_view path) const {
    if (router_.knows_path(path)) return true;
    for (const StaticMount& mount : mounts_)
        if (mount.covers(path)) return true;
    return false;
}

Response Application::redirect_or_not_found(const Request& req) const {
    // Adds or removes one trailing slash: "/docs/" becomes "/docs" and the reverse. "/" would turn
    // into "//", which is why the root is excluded below.
    auto toggle = [](std::string p) {
        if (p.size() > 1 && p.ends_with('/'))
            p.pop_back();
        else
            p.push_back('/');
        return p;
    };
    if (req.path != "/" && is_known(toggle(req.path))) {
        // 307 makes the client repeat the request with the same method and body, so a POST stays a
        // POST.
        Response r = empty_response(307);
        // The lookup uses path, but the target is built from raw_path with the query put back.
        // With a route "/items/", a request for "/items?a=1" is sent to "/items/?a=1".
        std::string location = toggle(req.raw_path);
        if (!req.query_string.empty()) location += "?" + req.query_string;
        r.headers.emplace_back("Location", std::move(location));
        return r;
    }
    return detail_response(404, "Not Found");
}

}  // namespace ombrel::http
