#pragma once
// The base of node values whose class a plug-in defines (a trained surrogate model, a record of
// its own). Values hold them by shared pointer; nodes treat them as read-only.
#include <boost/json/value.hpp>
#include <optional>
#include <string>

#include "platform/support/class_info.hpp"

namespace ombrel::nodes {

class PluginObject {
  public:
    virtual ~PluginObject() = default;

    // The object's own class: what type_of reports and is_instance tests.
    virtual const ClassInfo& class_info() const = 0;

    // A deterministic text of the whole object; the cache key hashes it.
    virtual std::string text_form() const = 0;

    // The object as a plain JSON record, for classes that answers may carry; nothing otherwise.
    virtual std::optional<boost::json::value> to_json() const { return std::nullopt; }
};

}  // namespace ombrel::nodes
