// Store operations per second, each back end beside the in-memory store measured in the same
// run: writes and reads of UI strings, one after another (each awaited before the next, as one
// request does) and eight at a time (as concurrent requests do). Prints the medians of a few
// rounds and the ratio of each back end to memory.
#include <unistd.h>
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tulmex_ombrel/storage/sqlite_file.hpp"
#include "tulmex_ombrel/storage/ui_store_memory.hpp"
#include "tulmex_ombrel/storage/ui_store_sqlite.hpp"

namespace {

namespace asio = boost::asio;
using namespace ombrel;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;
constexpr int OPS = 4000;
constexpr int KEYS = 100;
const std::string TEXT = R"({"theme": "dark", "layout": "grid", "panels": [1, 2, 3]})";

using Op = std::function<asio::awaitable<void>(int i)>;

// `ops` operations spread over `lanes` coroutines on one loop; operations per second.
double rate(const Op& op, int lanes) {
    asio::io_context io;
    const auto start = Clock::now();
    for (int lane = 0; lane < lanes; ++lane) {
        auto run_lane = [&op, lane, lanes]() -> asio::awaitable<void> {
            for (int i = lane; i < OPS; i += lanes) co_await op(i);
        };
        asio::co_spawn(io, run_lane(), asio::detached);
    }
    io.run();
    return OPS / std::chrono::duration<double>(Clock::now() - start).count();
}

double median_rate(const Op& op, int lanes) {
    std::vector<double> rates;
    for (int r = 0; r < ROUNDS; ++r) rates.push_back(rate(op, lanes));
    std::sort(rates.begin(), rates.end());
    return rates[ROUNDS / 2];
}

struct Figures {
    double write_1, write_8, read_1, read_8;
};

Figures measure(storage::UIStoreStorage& store) {
    Op write = [&store](int i) -> asio::awaitable<void> {
        co_await store.store_ui_data("key-" + std::to_string(i % KEYS), TEXT);
    };
    Op read = [&store](int i) -> asio::awaitable<void> {
        (void)co_await store.get_ui_data("key-" + std::to_string(i % KEYS));
    };
    return {median_rate(write, 1), median_rate(write, 8), median_rate(read, 1),
            median_rate(read, 8)};
}

void print(const char* name, const Figures& f, const Figures& memory) {
    std::printf("%-8s writes/s %10.0f (x%.3f)  8 at a time %10.0f (x%.3f)\n", name, f.write_1,
                f.write_1 / memory.write_1, f.write_8, f.write_8 / memory.write_8);
    std::printf("%-8s reads/s  %10.0f (x%.3f)  8 at a time %10.0f (x%.3f)\n", name, f.read_1,
                f.read_1 / memory.read_1, f.read_8, f.read_8 / memory.read_8);
}

}  // namespace

int main() {
    const auto dir =
        std::filesystem::temp_directory_path() / ("bench_stores_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::printf("UI store, %d operations per round over %d keys, median of %d rounds\n", OPS, KEYS,
                ROUNDS);
    storage::InMemoryUIStoreStorage memory;
    const Figures baseline = measure(memory);
    print("memory", baseline, baseline);
    {
        storage::SqliteUIStoreStorage sqlite(
            std::make_shared<storage::SqliteFile>(dir / "bench.sqlite3"));
        print("sqlite", measure(sqlite), baseline);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
