// A unit built for another version of the plug-in ABI: its entry is written out by hand, as
// a stale unit's would look.
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace {

void define_nothing(ombrel::nodes::PluginClassList&) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) const OmbrelPluginEntry* ombrel_plugin_entry() {
    static const OmbrelPluginEntry entry{ombrel::nodes::PLUGIN_ABI_VERSION + 1, &define_nothing};
    return &entry;
}
