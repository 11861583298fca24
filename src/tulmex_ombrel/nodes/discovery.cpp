// Scanning plug-in roots and registering what they hold, with the log lines of each outcome.
#include "tulmex_ombrel/nodes/discovery.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "platform/support/logging.hpp"
#include "platform/support/path_list.hpp"
#include "tulmex_ombrel/nodes/plugin_unit.hpp"

namespace ombrel::nodes {

namespace fs = std::filesystem;
using Level = spdlog::level::level_enum;

namespace {

// The logger is fetched on the first call, not when the library is loaded, so that it is requested
// only once discovery runs and logging has been set up. The static keeps it for later calls, which
// makes returning a reference valid.
const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = support::get_logger("tulmex_ombrel.nodes.registry");
    return log;
}

// Messages arrive fully formatted. Passing them as a string_view logs the text as it is, so braces
// in a path or an exception text are not taken for format fields.
void log(Level level, const std::string& message) {
    logger()->log(level, std::string_view(message));
}

// The origin of a plug-in decides the level its outcomes are logged at, whether a taken node type
// is skipped, and whether a missing unit is worth a log line.
enum class Origin { BUILTIN, CUSTOM };

// The registration itself. Only the registry's invalid-value refusal has its own message;
// everything else goes to the caller's containment.
void register_plugin(NodeRegistry& registry, Origin origin, const std::string& node_dir,
                     const NodeMetadata& metadata, const detail::ChosenClasses& chosen) {
    const bool custom = origin == Origin::CUSTOM;
    // This looks at everything registered so far, so a custom plug-in also gives way to a custom
    // one registered earlier, from the same root or a previous one.
    if (registry.contains(metadata.node_type)) {
        if (custom) {
            log(Level::warn, fmt::format("Skipping custom node '{}' from {}: conflicts with "
                                         "built-in node (built-in takes precedence)",
                                         metadata.node_type, node_dir));
            return;
        }
        // A built-in duplicate is logged but does not return: the registration below is still
        // attempted, and the registry decides its outcome.
        log(Level::err,
            fmt::format("Duplicate built-in node '{}' found in {}", metadata.node_type, node_dir));
    }
    try {
        registry.register_node(metadata.node_type, chosen.node_class, chosen.config_type, metadata);
    } catch (const ValueError& e) {
        if (custom)
            log(Level::warn,
                fmt::format("Failed to register custom node from {}: {}", node_dir, e.what()));
        else
            log(Level::err,
                fmt::format("Failed to register built-in node from {}: {}", node_dir, e.what()));
        return;
    }
    if (custom)
        log(Level::info,
            fmt::format("Registered custom node: {} from {}", metadata.node_type, node_dir));
    else
        log(Level::debug, fmt::format("Registered built-in node: {}", metadata.node_type));
}

// Loads one plug-in directory and lets no exception out, so one bad plug-in cannot end the scan.
// The metadata is loaded first, which means that no library is opened, and then kept for the life
// of the process, for a directory whose metadata is unusable.
void load_plugin(NodeRegistry& registry, Origin origin, const fs::path& dir) {
    const std::string node_dir = dir.string();
    const bool custom = origin == Origin::CUSTOM;
    try {
        const fs::path metadata_file = dir / "metadata.json";
        const fs::path node_file = dir / "node.so";
        // A directory without both files is not taken for a plug-in and is passed over without a
        // log line. An error from these checks is thrown, and the handlers below contain it.
        if (!fs::exists(metadata_file) || !fs::exists(node_file)) return;
        std::optional<NodeMetadata> metadata = detail::load_metadata_unit(metadata_file);
        if (!metadata) return;
        std::optional<detail::ChosenClasses> chosen;
        try {
            chosen = detail::choose_classes(detail::load_node_unit(node_file));
        } catch (const detail::UnitNotFound&) {
            // For a built-in the missing unit ends the matter quietly. For a custom plug-in the
            // rethrow leaves the inner try and reaches the outer handlers, which log a warning.
            if (!custom) return;
            throw;
        }
        if (!chosen) return;
        register_plugin(registry, origin, node_dir, *metadata, *chosen);
    } catch (const std::exception& e) {
        if (custom)
            log(Level::warn,
                fmt::format("Failed to load custom node from {}: {}", node_dir, e.what()));
        else
            log(Level::debug, fmt::format("Failed to load node from {}: {}", node_dir, e.what()));
    } catch (...) {
        // Plug-in code runs while its unit is loaded and may throw something that is not a
        // std::exception, so this handler is needed to keep the scan going.
        if (custom)
            log(Level::warn,
                fmt::format("Failed to load custom node from {}: Unknown error", node_dir));
        else
            log(Level::debug, fmt::format("Failed to load node from {}: Unknown error", node_dir));
    }
}

// The error_code overload turns a failed status query, as on a dangling link, into false, so the
// entry is skipped instead of ending the scan with an exception.
bool is_directory(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec);  // follows symbolic links
}

// Entries in the order the file system lists them; listing errors are not caught.
void scan_root(NodeRegistry& registry, Origin origin, const fs::path& root) {
    // The walk goes exactly two levels down, category and then plug-in. Plain files at either
    // level are skipped, and nothing deeper is searched.
    for (const fs::directory_entry& category : fs::directory_iterator(root)) {
        const std::string name = category.path().filename().string();
        if (!is_directory(category) || name.starts_with("_") || name == "registry") continue;
        for (const fs::directory_entry& plugin : fs::directory_iterator(category.path())) {
            if (!is_directory(plugin) || plugin.path().filename().string().starts_with("_"))
                continue;
            load_plugin(registry, origin, plugin.path());
        }
    }
}

// An error while looking counts as absent, so an unreachable root is treated like a missing one.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

// For a library loaded from /opt/app/lib/libombrel_nodes.so this gives /opt/app/lib/ombrel/nodes.
fs::path builtin_nodes_dir() {
    Dl_info info{};
    // Any function of this library tells where the library itself was loaded from.
    if (dladdr(reinterpret_cast<const void*>(&builtin_nodes_dir), &info) == 0 || !info.dli_fname)
        return fs::path("ombrel") / "nodes";
    // The loader may report a relative name, so it is made absolute against the current working
    // directory before the parent is taken. The normalisation is purely textual and resolves no
    // links.
    return (fs::absolute(info.dli_fname).parent_path() / "ombrel" / "nodes").lexically_normal();
}

void discover_and_register_nodes() {
    discover_and_register_nodes(builtin_nodes_dir(), get_node_registry());
}

void discover_and_register_nodes(const fs::path& builtin_root) {
    discover_and_register_nodes(builtin_root, get_node_registry());
}

// The built-in root has to be scanned before the custom ones: precedence comes from this order
// alone, because register_plugin skips a custom type that is already present.
void discover_and_register_nodes(const fs::path& builtin_root, NodeRegistry& registry) {
    log(Level::info, fmt::format("Discovering built-in nodes from: {}", builtin_root.string()));
    // A tree without built-in plug-ins may not have the directory at all.
    if (path_exists(builtin_root)) scan_root(registry, Origin::BUILTIN, builtin_root);
    log(Level::info, fmt::format("Registered {} built-in nodes", registry.size()));

    // An unset variable and an empty one mean the same, and both end discovery after the
    // built-ins.
    const char* env = std::getenv("OMBREL_NODES_DIR");
    if (!env || !*env) {
        log(Level::debug, "No custom node directories specified in OMBREL_NODES_DIR");
        return;
    }
    for (const std::string& custom_dir : support::split_path_list(env)) {
        // An unusable custom root is logged and skipped, and the remaining roots are still
        // scanned.
        if (!path_exists(custom_dir)) {
            log(Level::warn, fmt::format("Custom nodes directory does not exist: {}", custom_dir));
            continue;
        }
        std::error_code ec;
        // scan_root would throw on a plain file, so that case is sorted out here. A failed query
        // also gives false and takes this branch.
        if (!fs::is_directory(custom_dir, ec)) {
            log(Level::warn, fmt::format("Custom nodes path is not a directory: {}", custom_dir));
            continue;
        }
        log(Level::info, fmt::format("Discovering custom nodes from: {}", custom_dir));
        // The count logged for this root is the growth of the registry: 12 types before and 15
        // after are reported as 3.
        const std::size_t before = registry.size();
        scan_root(registry, Origin::CUSTOM, custom_dir);
        log(Level::info, fmt::format("Registered {} custom nodes from {}", registry.size() - before,
                                     custom_dir));
    }
}

}  // namespace ombrel::nodes
