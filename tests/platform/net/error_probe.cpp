// A unit built and loaded like a node plug-in (hidden visibility, dlopen) that hands back error
// codes made on its side of the boundary.
#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

extern "C" __attribute__((visibility("default"))) void net_probe_errors(
    boost::system::error_code* asio_eof, boost::system::error_code* http_end_of_stream) {
    *asio_eof = boost::asio::error::eof;
    *http_end_of_stream = boost::beast::http::error::end_of_stream;
}
