#pragma once
// The classes of a plug-in unit linked into a test binary, read through its entry the way
// discovery reads them.
#include "platform/record/record.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

extern "C" const OmbrelPluginEntry* ombrel_plugin_entry();

namespace ombrel::testing {

struct Plugin {
    nodes::NodeClassPtr node_class;
    record::RecordTypePtr config_type;
};

inline Plugin plugin() {
    nodes::PluginClassList classes;
    ombrel_plugin_entry()->define_classes(classes);
    Plugin p;
    for (const nodes::PluginClass& c : classes) {
        if (c.kind == nodes::PluginClassKind::NODE_CLASS) p.node_class = c.node_class;
        if (c.kind == nodes::PluginClassKind::CONFIG_TYPE) p.config_type = c.config_type;
    }
    return p;
}

}  // namespace ombrel::testing
