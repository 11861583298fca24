#pragma once
// Name, description, tags and the two times of a workflow.
#include <boost/json/fwd.hpp>
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/record/record.hpp"
#include "platform/support/clock.hpp"

namespace ombrel::workflow {

struct WorkflowMetadata {
    std::string name;
    std::optional<std::string> description{};
    // Read one after the other: updated_at may be a few microseconds after created_at.
    Timestamp created_at = now();
    Timestamp updated_at = now();
    std::vector<std::string> tags{};

    // The record type of the JSON form: name (required), description (null), created_at and
    // updated_at (ISO text, defaulting to the current local time), tags (empty list).
    static const record::RecordTypePtr& record_type();
    // Validates a JSON object; throws record::ValidationError.
    static WorkflowMetadata from_json(const boost::json::value& json);
    // Members in field order, times as ISO text.
    boost::json::object to_json() const;
};

}  // namespace ombrel::workflow
