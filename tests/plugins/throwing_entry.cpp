// A unit whose entry fails while it lists its classes.
#include <stdexcept>

#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace {

ombrel::nodes::PluginClass refuse() {
    throw std::runtime_error("plug-in refused to start");
}

}  // namespace

OMBREL_PLUGIN(refuse())
