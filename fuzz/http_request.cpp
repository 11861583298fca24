// Bytes from a client, as the server takes them: Beast's request parser with the server's header
// limit, then the application's routing, CORS, parameter and body binding, over the sample
// application of the HTTP tests (typed path, query and body parameters). Up to four requests are
// read from one input, as a kept connection would send them. No socket is involved: the
// application's handle() runs on a private event loop until it has answered or waits on a timer.
//
// Checked for every request that parses: handle() does not throw, the status is one that HTTP
// allows, 204 answers have no body and every JSON answer is JSON.
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "platform/http/application.hpp"
#include "platform/http/server.hpp"
#include "sample_app.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace ombrel::http;

// Bodies beyond this are refused by the parser; the server's own limit is far larger, but the
// fuzzer's inputs never come near it.
constexpr std::size_t BODY_LIMIT = 1 << 20;

Application& app() {
    static const std::unique_ptr<Application> instance = [] {
        auto made = sample::make_app(std::make_shared<sample::Probe>());
        made->set_cors(CorsPolicy::from_origins_text("http://localhost:3000, https://ui.example"));
        return made;
    }();
    return *instance;
}

// The answer, or nothing while the handler still waits (the slow route sleeps).
std::optional<Response> answer(Request& req) {
    asio::io_context loop;
    std::optional<Response> result;
    asio::co_spawn(loop, app().handle(req), [&](std::exception_ptr failure, Response res) {
        if (failure) std::abort();  // handle() promises never to throw
        result = std::move(res);
    });
    while (!result && loop.poll() > 0) {
    }
    return result;
}

void check(const Response& res) {
    if (res.status < 100 || res.status > 599) std::abort();
    if (res.status == 204 && (!res.body.empty() || res.stream)) std::abort();
    if (res.content_type.starts_with(JSON_MEDIA_TYPE) && !res.stream) {
        boost::system::error_code ec;
        boost::json::parse(res.body, ec);
        if (ec) std::abort();
    }
}

// Parses one request from the front of `input`; nothing when it is malformed or incomplete.
std::optional<bhttp::request<bhttp::string_body>> parse(asio::const_buffer& input) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(ServerOptions{}.header_limit));
    parser.body_limit(BODY_LIMIT);
    parser.eager(true);
    while (!parser.is_done()) {
        beast::error_code ec;
        std::size_t used = parser.put(input, ec);
        input += used;
        if (ec || used == 0) return std::nullopt;
    }
    return parser.release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);  // the 500 answers are logged otherwise
    app();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    asio::const_buffer input(data, size);
    for (int n = 0; n < 4 && input.size() > 0; ++n) {
        auto message = parse(input);
        if (!message) return 0;
        // As the server's connection builds the request from the parsed message.
        Request req;
        req.method = std::string(message->method_string());
        req.client_address = "127.0.0.1:40000";
        if (!parse_target(req, message->target())) return 0;
        for (const auto& field : *message)
            req.headers.emplace_back(field.name_string(), field.value());
        req.body = std::move(message->body());
        if (auto res = answer(req)) check(*res);
    }
    return 0;
}
