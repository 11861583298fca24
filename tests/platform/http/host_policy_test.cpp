// Which Host names the real server answers, by bound address and allowed list.
#include "platform/http/host_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/server.hpp"
#include "sample_app.hpp"
#include "test_server.hpp"

namespace ombrel::http {
namespace {

// Address and list are server options, so each row needs a server of its own, while the Host lines
// vary only the request.
struct HostCase {
    const char* what;
    std::string bind;
    std::vector<std::string> allowed;
    // Each line carries its own CRLF, because the test pastes this text between the request line
    // and "Connection: close". An empty string sends no Host at all.
    std::string head;  // request line and Host lines
    int status;
    // Searching for an empty string succeeds at position 0, so rows without a detail pass that
    // check with any answer.
    std::string detail;  // part of the refusal's detail, empty for none
};

// The bound address decides the default: on loopback an empty list admits loopback names only, on
// the wildcard address it admits any name. Once a list is given, both refuse names outside it.
const std::string LOOPBACK = "127.0.0.1", ANY = "0.0.0.0";
// SETTING_NAME is the text the test passes in allowed_hosts_setting, so a match also proves that
// the refusal tells the operator which setting to change.
const std::string FOREIGN = "is not allowed: list its name in SETTING_NAME";

TEST(HostPolicy, RealServerAnswersOnlyTheNamesItMay) {
    // Capitals in the entry and different capitals in the request show that case is ignored on
    // both sides.
    const std::vector<std::string> listed = {"Ombrel.Example", "10.1.2.3"};
    const HostCase cases[] = {
        {"loopback address with a port", LOOPBACK, {}, "Host: 127.0.0.1:8000\r\n", 200, ""},
        {"localhost in any case", LOOPBACK, {}, "Host: LocalHost\r\n", 200, ""},
        {"any address of the loopback net", LOOPBACK, {}, "Host: 127.8.9.10:1\r\n", 200, ""},
        {"IPv6 loopback", LOOPBACK, {}, "Host: [::1]:8000\r\n", 200, ""},
        {"IPv6 loopback written out", LOOPBACK, {}, "Host: [0:0:0:0:0:0:0:1]\r\n", 200, ""},
        {"foreign name",
         LOOPBACK,
         {},
         "Host: rebind.example:8000\r\n",
         400,
         "Host 'rebind.example:8000' " + FOREIGN},
        {"loopback name as a prefix",
         LOOPBACK,
         {},
         "Host: localhost.rebind.example\r\n",
         400,
         FOREIGN},
        {"loopback address as a prefix",
         LOOPBACK,
         {},
         "Host: 127.0.0.1.rebind.example\r\n",
         400,
         FOREIGN},
        {"empty Host", LOOPBACK, {}, "Host: \r\n", 400, FOREIGN},
        {"no Host in HTTP/1.1", LOOPBACK, {}, "", 400, "Missing Host header"},
        {"two Host lines",
         LOOPBACK,
         {},
         "Host: localhost\r\nHost: localhost\r\n",
         400,
         "More than one Host header"},
        {"blank inside the name", LOOPBACK, {}, "Host: local host\r\n", 400, "Invalid Host header"},
        {"port that is no number",
         LOOPBACK,
         {},
         "Host: localhost:80a\r\n",
         400,
         "Invalid Host header"},
        {"user information", LOOPBACK, {}, "Host: user@localhost\r\n", 400, "Invalid Host header"},
        {"unclosed IPv6 literal", LOOPBACK, {}, "Host: [::1\r\n", 400, "Invalid Host header"},
        {"listed name in other case, with a port", LOOPBACK, listed,
         "Host: ombrel.EXAMPLE:8000\r\n", 200, ""},
        {"listed address", LOOPBACK, listed, "Host: 10.1.2.3\r\n", 200, ""},
        {"loopback beside a list", LOOPBACK, listed, "Host: localhost\r\n", 200, ""},
        {"name not on the list", LOOPBACK, listed, "Host: other.example\r\n", 400, FOREIGN},
        {"star admits any name", LOOPBACK, {"*"}, "Host: rebind.example\r\n", 200, ""},
        {"star still needs one Host", LOOPBACK, {"*"}, "", 400, "Missing Host header"},
        {"wildcard bind takes any name", ANY, {}, "Host: rebind.example\r\n", 200, ""},
        {"wildcard bind refuses two Host lines",
         ANY,
         {},
         "Host: a.example\r\nHost: b.example\r\n",
         400,
         "More than one Host header"},
        {"wildcard bind with a list refuses others",
         ANY,
         {"ombrel.example"},
         "Host: rebind.example\r\n",
         400,
         FOREIGN},
        {"wildcard bind with a list takes listed",
         ANY,
         {"ombrel.example"},
         "Host: ombrel.example\r\n",
         200,
         ""},
        {"wildcard bind with a list takes loopback",
         ANY,
         {"ombrel.example"},
         "Host: 127.0.0.1\r\n",
         200,
         ""},
    };
    // One application serves all rows, since only the server options differ between them.
    auto app = sample::make_app(std::make_shared<sample::Probe>());
    for (const auto& c : cases) {
        ServerOptions options = testing::test_server_options();
        options.host = c.bind;
        options.allowed_hosts = c.allowed;
        options.allowed_hosts_setting = "SETTING_NAME";
        // Lives for one pass of the loop, so its server is gone before the next row starts one.
        testing::TestServer server(*app, options);
        // The request is put together by hand because the rows need absent, doubled or malformed
        // Host lines, which an ordinary HTTP client would not send.
        std::string answer = server.client().raw_exchange("GET /health HTTP/1.1\r\n" + c.head +
                                                          "Connection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << c.what << "\n"
                                                                                << answer;
        // Looks for the detail anywhere in the raw answer, so a row may name just a part of it:
        // the first refusal gives the whole sentence with the offending host, later ones only its
        // fixed end.
        EXPECT_NE(answer.find(c.detail), std::string::npos) << c.what;
    }
}

// Browsers always send Host, so HTTP/1.0 without one cannot come from a rebinding page.
TEST(HostPolicy, Http10MayOmitHostButNotRepeatIt) {
    // Asks the policy directly, without a server. The version is written as in Beast, 10 for
    // HTTP/1.0, and nullopt means the request may pass.
    HostPolicy policy(LOOPBACK, {}, "SETTING_NAME");
    EXPECT_EQ(policy.refusal(10, {}), std::nullopt);
    std::vector<std::string_view> two = {"localhost", "localhost"};
    EXPECT_EQ(policy.refusal(10, two), "More than one Host header");
}

// The constructor itself throws, so a mistyped entry surfaces when the policy is built and not at
// the first request. The bad entries hold a blank, user information, an unclosed bracket, a port
// that is no number, and nothing at all. A valid port is accepted.
TEST(HostPolicy, AllowedEntriesMustBeHostNames) {
    for (std::string bad : {"two words", "a@b.example", "[::1", "b.example:x", ""})
        EXPECT_THROW(HostPolicy(LOOPBACK, {bad}, "S"), ServerError) << bad;
    EXPECT_NO_THROW(HostPolicy(LOOPBACK, {"*", "b.example:8000", "[::1]", "10.0.0.1"}, "S"));
}

}  // namespace
}  // namespace ombrel::http
