#pragma once
// Loads the built plug-in unit the way the service does: its directory is copied into a fresh
// root of its own and discovery registers it into a registry of the test. Coroutines are run to
// their end on a loop of their own.
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "tulmex_ombrel/nodes/discovery.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"

namespace ombrel::nodes::testing {

class LoadedPlugin {
  public:
    LoadedPlugin(const std::filesystem::path& plugin_dir, const std::string& category) {
        namespace fs = std::filesystem;
        root_ =
            fs::temp_directory_path() / ("ombrel_plugin_test_" + plugin_dir.filename().string() +
                                         "_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        const fs::path target = root_ / category / plugin_dir.filename();
        fs::create_directories(target);
        fs::copy(plugin_dir, target, fs::copy_options::recursive);
        discover_and_register_nodes(root_, registry_);
    }
    ~LoadedPlugin() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    NodeRegistry& registry() { return registry_; }

  private:
    std::filesystem::path root_;
    NodeRegistry registry_;
};

template <class T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return done.get();
}

}  // namespace ombrel::nodes::testing
