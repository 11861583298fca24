#pragma once
// Loading the two units of one plug-in directory (used by discovery only).
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "tulmex_ombrel/nodes/plugin_api.hpp"
#include "tulmex_ombrel/nodes/registry.hpp"

namespace ombrel::nodes::detail {

// A node unit that cannot be found, or a library it needs that cannot be found.
class UnitNotFound : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The METADATA member of a metadata.json. Nothing when the file holds no METADATA object.
// Throws std::runtime_error for a file that cannot be read or is not JSON, and ValueError for
// a METADATA object that is not a valid NodeMetadata.
std::optional<NodeMetadata> load_metadata_unit(const std::filesystem::path& file);

// Opens a node unit and asks its entry for its classes. Throws UnitNotFound (see above), or
// std::runtime_error when the unit does not load, exports no entry, is of another ABI version,
// or its entry fails (the entry's own error then goes on unchanged).
PluginClassList load_node_unit(const std::filesystem::path& file);

struct ChosenClasses {
    NodeClassPtr node_class;
    record::RecordTypePtr config_type;
};

// Among the classes in code-point order of their names, the last derived from WorkflowNode
// and the last derived from NodeConfig (the two bases themselves excluded). Nothing when
// either is missing.
std::optional<ChosenClasses> choose_classes(PluginClassList classes);

}  // namespace ombrel::nodes::detail
