// https: certificates are checked by default, against the chain and the host name.
#include "platform/http/client/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ssl.hpp>

#include "stand_in.hpp"
#include "test_certificate.hpp"

namespace {

using namespace ombrel::http::client;
using namespace stand_in;
namespace ssl = boost::asio::ssl;

Server::Session tls_session(ssl::context& context) {
    return [&context](tcp::socket socket) -> asio::awaitable<void> {
        ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), context);
        auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, as_result);
        if (hec) co_return;  // the client refused us
        beast::flat_buffer buffer;
        ServerRequest req;
        auto [ec, n] = co_await bhttp::async_read(stream, buffer, req, as_result);
        if (ec) co_return;
        ServerResponse res = answer(200, "secret page");
        res.prepare_payload();
        co_await bhttp::async_write(stream, res, as_result);
    };
}

TEST(ClientTls, VerifiesCertificatesByDefault) {
    const Certificate cert = make_certificate("DNS:localhost");
    ssl::context server_context(ssl::context::tls_server);
    server_context.use_certificate_chain(asio::buffer(cert.certificate_pem));
    server_context.use_private_key(asio::buffer(cert.key_pem), ssl::context::pem);

    struct Case {
        const char* name;
        const char* host;
        bool trust_test_ca;
        bool verify;
        const char* expected;  // "200" or a fragment of the TransportError
    } cases[] = {
        {"unknown issuer", "localhost", false, true, "certificate verify failed"},
        {"trusted issuer", "localhost", true, true, "200"},
        {"name not on the certificate", "127.0.0.1", true, true, "certificate verify failed"},
        {"verification turned off", "127.0.0.1", false, false, "200"},
    };
    asio::io_context io;
    Server server(io, tls_session(server_context));
    run(io, [&]() -> asio::awaitable<void> {
        for (const auto& c : cases) {
            ClientOptions o;
            o.timeouts = Timeouts::uniform(2);
            o.verify_certificates = c.verify;
            if (c.trust_test_ca) o.ca_certificates_pem = cert.certificate_pem;
            HttpClient client(io.get_executor(), o);
            std::string got;
            try {
                Response r = co_await client.get("https://" + std::string(c.host) + ":" +
                                                 std::to_string(server.port()) + "/");
                got = std::to_string(r.status);
                EXPECT_EQ(r.body, "secret page");
            } catch (const TransportError& e) {
                got = e.what();
            }
            EXPECT_NE(got.find(c.expected), std::string::npos) << c.name << ": " << got;
        }
    });
}

}  // namespace
