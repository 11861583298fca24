// The development start as a user meets it. It always binds port 8000 on every address, so the
// test runs it in a network namespace of its own, where that port is free and nothing else
// can be reached.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "http_test_client.hpp"

namespace fs = std::filesystem;
using ombrel::testing::Child;
using ombrel::testing::HttpResult;
using ombrel::testing::HttpTestClient;
using ombrel::testing::Outcome;

namespace {

// Moves this process into a new network namespace with its loopback up; false when the
// system does not allow it (unprivileged and without user namespaces).
bool enter_private_network() {
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return up;
}

}  // namespace

// 0.0.0.0:8000, no banner, no configuration file, access lines at the server's default level.
TEST(OmbrelDev, ServesEveryAddressOnPort8000WithoutConfigurationOrBanner) {
    if (!enter_private_network()) GTEST_SKIP() << "no network namespace can be made here";
    const fs::path dir =
        fs::temp_directory_path() / ("ombrel_dev_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Read, this would allow only that origin.
    std::ofstream(dir / ".env") << "CORS_ORIGINS=https://only.example\nOMBREL_PORT=8123\n";

    Child child(OMBREL_DEV_PATH, {}, {{"PATH", "/usr/bin:/bin"}}, dir);
    // 127.0.0.2 reaches a socket bound to every address, not one bound to 127.0.0.1 alone.
    HttpResult health;
    for (int i = 0; i < 200 && health.status == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        try {
            health = HttpTestClient(8000, "127.0.0.2").get("/health");
        } catch (const std::exception&) {
        }
    }
    EXPECT_EQ(health.body, R"({"status":"healthy"})");
    // Unread, the default policy holds: a page from this machine may read the answer.
    HttpResult local =
        HttpTestClient(8000, "127.0.0.2").get("/health", {{"Origin", "http://localhost:5173"}});
    EXPECT_TRUE(local.header("Access-Control-Allow-Origin")) << "the .env file was read";

    child.interrupt();
    Outcome o = child.wait();
    fs::remove_all(dir);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("\"GET /health HTTP/1.1\" 200"), std::string::npos) << o.err;
}
