// Body framing over the real server: every request is followed on the same connection by a
// GET, which is answered only when the server knew where the first body ended.
#include "platform/http/request_framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_app.hpp"
#include "test_server.hpp"

namespace ombrel::http {
namespace {

// One request to send and what must come back. The head must end with CRLF after its last header,
// since the loop appends the Host line straight to it.
struct FramingCase {
    const char* what;
    std::string head;  // request line and framing headers
    std::string body;
    // A body that was framed gives {201, 200}, for the POST and the GET behind it. A refusal gives
    // a single code, because the connection closes before the GET is answered.
    std::vector<int> statuses;  // of every answer received, in order
    std::string detail;         // part of the refusal's detail, empty for none
};

// The status of each answer in what a raw exchange received.
std::vector<int> statuses_in(const std::string& received) {
    std::vector<int> out;
    // Searches the whole text, bodies included, so an answer body quoting this prefix would be
    // counted too. The prefix is 9 characters long, so the 3 characters from at + 9 are the code;
    // std::stoi throws if they hold no number.
    for (auto at = received.find("HTTP/1.1 "); at != std::string::npos;
         at = received.find("HTTP/1.1 ", at + 1))
        out.push_back(std::stoi(received.substr(at + 9, 3)));
    return out;
}

// Sends the body as one chunk, then the zero-size chunk that ends the message: the 12-byte item
// becomes the hexadecimal size line c, the item, then 0 and a blank line. The body must not be
// empty, as its own size line would then be 0 and end the message early.
std::string chunked(const std::string& body) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
}

TEST(RequestFraming, BodiesAreFramedSoundlyOrTheConnectionCloses) {
    const std::string item = R"({"name":"n"})";
    // This is 12. In the rows that also give a length of 2, believing the 2 would leave 10 bytes
    // of the item to be read as the next request.
    const std::string n = std::to_string(item.size());
    const std::string post = "POST /items/ HTTP/1.1\r\n";
    // What a client that believed the body ended elsewhere would have the server answer next.
    const std::string smuggled = "GET /items/smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Expected where a single Transfer-Encoding line ends in something other than chunked or names
    // chunked twice. A second line is refused with a different message.
    const std::string must_end = "Transfer-Encoding must end with chunked, applied once";
    // Line order matters in the rows that mix a length with chunked: the expected detail names the
    // header that came second. In the rows with smuggled as the body, treating the POST as
    // bodyless would add an answer for /items/smuggled and break the single expected code.
    const FramingCase cases[] = {
        {"chunked", post + "Transfer-Encoding: chunked\r\n", chunked(item), {201, 200}, ""},
        {"chunked in capitals",
         post + "Transfer-Encoding: CHUNKED\r\n",
         chunked(item),
         {201, 200},
         ""},
        {"gzip as the last coding",
         post + "Transfer-Encoding: gzip\r\n",
         smuggled,
         {400},
         must_end},
        {"chunked before gzip",
         post + "Transfer-Encoding: chunked, gzip\r\n",
         chunked(item),
         {400},
         must_end},
        {"chunked twice",
         post + "Transfer-Encoding: chunked, chunked\r\n",
         chunked(item),
         {400},
         must_end},
        {"empty coding", post + "Transfer-Encoding: \r\n", smuggled, {400}, must_end},
        {"chunked line, then a gzip line",
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
         chunked(item),
         {400},
         "Invalid Transfer-Encoding header"},
        {"gzip then chunked: framed, but not decoded",
         post + "Transfer-Encoding: gzip, chunked\r\n",
         chunked(item),
         {501},
         "Transfer coding 'gzip' is not supported"},
        {"gzip beside a length",
         post + "Transfer-Encoding: gzip\r\nContent-Length: " + n + "\r\n",
         item,
         {400},
         "Transfer-Encoding and Content-Length together"},
        {"length, then chunked",
         post + "Content-Length: " + n + "\r\nTransfer-Encoding: chunked\r\n",
         chunked(item),
         {400},
         "Invalid Transfer-Encoding header"},
        {"chunked, then a length",
         post + "Transfer-Encoding: chunked\r\nContent-Length: " + n + "\r\n",
         chunked(item),
         {400},
         "Invalid Content-Length header"},
        {"chunked in HTTP/1.0",
         "POST /items/ HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n",
         chunked(item),
         {400},
         "Transfer-Encoding is not allowed in an HTTP/1.0 request"},
        {"a length", post + "Content-Length: " + n + "\r\n", item, {201, 200}, ""},
        // Equal values are one length, however they are listed.
        {"equal lengths in a list",
         post + "Content-Length: " + n + ", " + n + "\r\n",
         item,
         {201, 200},
         ""},
        {"equal lengths without a blank",
         post + "Content-Length: " + n + "," + n + "\r\n",
         item,
         {201, 200},
         ""},
        {"equal lengths on two lines",
         post + "Content-Length: " + n + "\r\nContent-Length: " + n + "\r\n",
         item,
         {201, 200},
         ""},
        {"differing lengths in a list",
         post + "Content-Length: " + n + ", 2\r\n",
         item,
         {400},
         "Invalid Content-Length header"},
        {"differing lengths on two lines",
         post + "Content-Length: " + n + "\r\nContent-Length: 2\r\n",
         item,
         {400},
         "Invalid Content-Length header"},
        {"list with an empty member",
         post + "Content-Length: " + n + ", \r\n",
         item,
         {400},
         "Invalid Content-Length header"},
        {"list with a word",
         post + "Content-Length: " + n + ", many\r\n",
         item,
         {400},
         "Invalid Content-Length header"},
        {"signed length",
         post + "Content-Length: +" + n + "\r\n",
         item,
         {400},
         "Invalid Content-Length header"},
    };
    // Declared before the server built from it, so it is destroyed after the server. The create
    // handler only echoes its input, so the rows can share one application without affecting each
    // other.
    auto app = sample::make_app(std::make_shared<sample::Probe>());
    testing::TestServer server(*app);
    for (const auto& c : cases) {
        // Connection: close on the last GET ends the exchange once that GET is answered; otherwise
        // a well-framed row would leave the connection open.
        std::string answer = server.client().raw_exchange(
            c.head + "Host: 127.0.0.1\r\nContent-Type: application/json\r\n\r\n" + c.body +
            "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(statuses_in(answer), c.statuses) << c.what << "\n" << answer;
        // For an empty detail find returns 0, so this check passes and the status list alone
        // decides.
        EXPECT_NE(answer.find(c.detail), std::string::npos) << c.what;
    }
}

}  // namespace
}  // namespace ombrel::http
