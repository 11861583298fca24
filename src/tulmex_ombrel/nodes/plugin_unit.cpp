// The metadata unit (JSON) and the node unit (a shared library with one C entry).
#include "tulmex_ombrel/nodes/plugin_unit.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <boost/json/stream_parser.hpp>
#include <fstream>
#include <sstream>
#include <string>

namespace ombrel::nodes::detail {

namespace bj = boost::json;
namespace fs = std::filesystem;

// Turns the two units of a plug-in directory into what a node type is registered from.
// load_metadata_unit reads the JSON description, load_node_unit opens the shared library and has
// its entry fill a class list, and choose_classes picks one node class and one configuration type
// from such a list. The functions share no state. Unreadable or malformed units are reported by
// throwing, while a metadata document or class list without the wanted content gives nullopt.
std::optional<NodeMetadata> load_metadata_unit(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    const std::string body = text.str();

    bj::stream_parser parser;
    boost::system::error_code ec;
    const std::size_t consumed = parser.write(body.data(), body.size(), ec);
    // write accepts a valid beginning of a document, so only finish detects a truncated file:
    // {"METADATA": { passes write and fails here. The offset reported is then the length of the
    // file.
    if (!ec) parser.finish(ec);
    if (ec)
        throw std::runtime_error("Invalid JSON in " + file.filename().string() + " at offset " +
                                 std::to_string(consumed) + ": " + ec.message());
    const bj::value document = parser.release();

    const bj::value* metadata =
        document.is_object() ? document.get_object().if_contains("METADATA") : nullptr;
    if (!metadata || !metadata->is_object()) return std::nullopt;
    return NodeMetadata::from_json(*metadata);
}

PluginClassList load_node_unit(const fs::path& file) {
    // RTLD_LOCAL: the symbols of one plug-in never bind those of another. The handle is kept
    // open for the life of the process on purpose.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = dlerror();
        std::string message = err ? err : "unknown dlopen error";
        // The loader gives no error code, only text, and uses this wording for a missing unit and
        // for a missing library that the unit depends on.
        if (message.find("cannot open shared object file") != std::string::npos)
            throw UnitNotFound(message);
        throw std::runtime_error(message);
    }
    dlerror();
    void* symbol = dlsym(handle, OMBREL_PLUGIN_ENTRY_SYMBOL);
    if (!symbol)
        throw std::runtime_error(file.filename().string() + " exports no " +
                                 OMBREL_PLUGIN_ENTRY_SYMBOL);
    auto entry_fn = reinterpret_cast<OmbrelPluginEntryFn>(symbol);
    const OmbrelPluginEntry* entry = entry_fn();
    if (!entry || !entry->define_classes)
        throw std::runtime_error(file.filename().string() + " returned no plug-in entry");
    if (entry->abi_version != PLUGIN_ABI_VERSION)
        throw std::runtime_error("Plug-in ABI version " + std::to_string(entry->abi_version) +
                                 " does not match the service's version " +
                                 std::to_string(PLUGIN_ABI_VERSION));
    PluginClassList classes;
    // The list is a C++ type filled by the plug-in's code, so both sides must agree on its layout;
    // this call has to stay behind the version check.
    entry->define_classes(classes);
    return classes;
}

std::optional<ChosenClasses> choose_classes(PluginClassList classes) {
    // std::string compares bytes as unsigned values: code-point order for UTF-8 names.
    std::stable_sort(classes.begin(), classes.end(),
                     [](const PluginClass& a, const PluginClass& b) { return a.name < b.name; });
    const ClassInfo& node_base = WorkflowNode::base_class_info();
    const record::RecordTypePtr& config_base = node_config_type();
    ChosenClasses chosen;
    // There is no break: a later match replaces an earlier one, so of AlphaNode and BetaNode the
    // second is chosen. Among equal names the stable sort keeps the listed order, and the one
    // listed last wins.
    for (const PluginClass& c : classes) {
        if (c.kind == PluginClassKind::NODE_CLASS && c.node_class && c.node_class->info &&
            c.node_class->info != &node_base && c.node_class->info->is_subclass_of(node_base))
            chosen.node_class = c.node_class;
        if (c.kind == PluginClassKind::CONFIG_TYPE && c.config_type &&
            c.config_type != config_base && c.config_type->is_subclass_of(*config_base))
            chosen.config_type = c.config_type;
    }
    if (!chosen.node_class || !chosen.config_type) return std::nullopt;
    return chosen;
}

}  // namespace ombrel::nodes::detail
