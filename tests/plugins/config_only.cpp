// A unit with a configuration type but no node class: passed over without a message.
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace {

const ombrel::record::RecordTypePtr& lonely_config() {
    static const auto type = ombrel::nodes::derive_config_type({.name = "LonelyConfig"});
    return type;
}

}  // namespace

OMBREL_PLUGIN(ombrel::nodes::plugin::config_type(lonely_config()))
