#pragma once
// Plug-in discovery: finds node plug-ins at start-up and registers them.
//
// A plug-in tree is <root>/<category>/<plugin>/ with metadata.json (the metadata unit) and
// node.so (the node unit); see plugin_api.hpp for both. Discovery scans the built-in root, then
// each root that OMBREL_NODES_DIR lists (":"-separated), in the order the file system lists the
// entries. It skips categories named "registry" or beginning with "_" and plug-in directories
// beginning with "_". Built-in node types take precedence over custom ones of the same type.
//
// Node units are opened with dlopen(RTLD_NOW | RTLD_LOCAL), each under its own path, and never
// closed: node classes, configuration types and values they make live as long as the process.
// Plug-in directories are trusted code: loading one runs it inside the service.
//
// Every failure of one plug-in directory is contained there and logged on the logger
// tulmex_ombrel.nodes.registry (custom plug-ins at warning level, built-in ones at debug
// level; duplicates and refused built-in registrations at error level). A root or category
// directory that exists but cannot be listed stops discovery with std::filesystem_error.
#include <filesystem>

#include "tulmex_ombrel/nodes/registry.hpp"

namespace ombrel::nodes {

// The built-in root: <directory holding libombrel_nodes.so>/ombrel/nodes. The build tree and an
// installed tree share the layout (<build>/lib/ombrel/nodes, <prefix>/<libdir>/ombrel/nodes),
// so the service finds its built-ins in both without configuration.
std::filesystem::path builtin_nodes_dir();

// Discovery into the process-wide registry from builtin_nodes_dir(); runs once at start-up,
// after logging is set up and before the HTTP application is assembled.
void discover_and_register_nodes();
// The same from another built-in root (tests), optionally into another registry. A built-in
// root that does not exist counts as empty.
void discover_and_register_nodes(const std::filesystem::path& builtin_root);
void discover_and_register_nodes(const std::filesystem::path& builtin_root, NodeRegistry& registry);

}  // namespace ombrel::nodes
