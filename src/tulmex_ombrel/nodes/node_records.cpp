// The two record types every node type builds on: its configuration and its output metadata.
#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::nodes {

using namespace record;

const RecordTypePtr& node_config_type() {
    // Members that a configuration does not declare are dropped: clients may send the
    // configuration of another version of a node type without being refused for it.
    static const RecordTypePtr type = RecordType::make({
        .name = "NodeConfig",
        .description = "Base configuration for all nodes",
        .fields =
            {
                {.name = "name", .type = string_t(), .description = "Human-readable node name"},
                {.name = "description",
                 .type = optional(string_t()),
                 .description = "Node description",
                 .default_value = nullptr},
                {.name = "cache_enabled",
                 .type = boolean_t(),
                 .description = "Whether caching is enabled",
                 .default_value = true},
                {.name = "auto_execute",
                 .type = boolean_t(),
                 .description =
                     "Whether to automatically execute the node when inputs are available",
                 .default_value = false},
            },
        .extra = Extra::ignore,
    });
    return type;
}

const RecordTypePtr& node_metadata_base_type() {
    // Metadata is written by the node type itself, so an unknown member is a mistake there.
    static const RecordTypePtr type = RecordType::make({
        .name = "NodeMetadataBase",
        .description = "Base class for typed node output metadata",
        .fields = {{.name = "created_at",
                    .type = timestamp_t(),
                    .description = "When the metadata was created",
                    .default_factory = current_time_default()}},
        .extra = Extra::forbid,
    });
    return type;
}

}  // namespace ombrel::nodes
