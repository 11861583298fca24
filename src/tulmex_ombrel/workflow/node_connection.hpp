#pragma once
// One edge of a workflow: a named output of one node joined to a named input of another.
// An edge is identified by its four fields.
#include <boost/json/fwd.hpp>
#include <boost/json/object.hpp>
#include <string>

#include "platform/record/record.hpp"

namespace ombrel::workflow {

struct NodeConnection {
    std::string source_node_id;
    std::string target_node_id;
    std::string source_output_key = "output";
    std::string target_input_key = "dataset";

    // The record type of the JSON form: the four fields in this order, the keys defaulting to
    // "output" and "dataset".
    static const record::RecordTypePtr& record_type();
    // Validates a JSON object (unknown members dropped); throws record::ValidationError.
    static NodeConnection from_json(const boost::json::value& json);
    boost::json::object to_json() const;

    friend bool operator==(const NodeConnection&, const NodeConnection&) = default;
};

}  // namespace ombrel::workflow
