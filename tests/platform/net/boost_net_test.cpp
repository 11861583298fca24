#include <dlfcn.h>
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

namespace {

using ProbeErrors = void (*)(boost::system::error_code*, boost::system::error_code*);

// Error categories compare by address. A loaded unit with its own copy of Asio's or Beast's
// categories would make `ec == asio::error::eof` false for codes crossing the boundary, which
// is how sessions tell a closed peer from a failure.
TEST(BoostNet, LoadedUnitSharesTheProcessErrorCategories) {
    void* handle = dlopen(NET_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto probe = reinterpret_cast<ProbeErrors>(dlsym(handle, "net_probe_errors"));
    ASSERT_NE(probe, nullptr) << dlerror();

    boost::system::error_code asio_eof;
    boost::system::error_code http_end_of_stream;
    probe(&asio_eof, &http_end_of_stream);
    EXPECT_EQ(asio_eof, boost::asio::error::eof);
    EXPECT_EQ(http_end_of_stream, boost::beast::http::error::end_of_stream);
    dlclose(handle);
}

}  // namespace
