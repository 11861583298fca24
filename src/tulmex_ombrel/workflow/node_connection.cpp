// The edge record and its JSON form.
#include "tulmex_ombrel/workflow/node_connection.hpp"

#include <boost/json/value.hpp>

namespace ombrel::workflow {

using namespace record;

// Carries an edge to and from JSON under one schema of four string fields. from_json validates
// against the schema and reads the fields from the resulting record, and to_json writes the same
// four names, so a renamed field must change in all three places. The schema is built on the first
// call and shared by later ones.
const RecordTypePtr& NodeConnection::record_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "NodeConnection",
        .fields =
            {
                {.name = "source_node_id", .type = string_t()},
                {.name = "target_node_id", .type = string_t()},
                {.name = "source_output_key", .type = string_t(), .default_value = "output"},
                {.name = "target_input_key", .type = string_t(), .default_value = "dataset"},
            },
    });
    return type;
}

NodeConnection NodeConnection::from_json(const boost::json::value& json) {
    // Only the two keys have defaults, so an edge from a to b without them means a's "output"
    // feeding b's "dataset".
    const Record r = record_type()->validate(json);
    return NodeConnection{.source_node_id = r.get_string("source_node_id"),
                          .target_node_id = r.get_string("target_node_id"),
                          .source_output_key = r.get_string("source_output_key"),
                          .target_input_key = r.get_string("target_input_key")};
}

boost::json::object NodeConnection::to_json() const {
    // Keys equal to their defaults are written too.
    return boost::json::object{{"source_node_id", source_node_id},
                               {"target_node_id", target_node_id},
                               {"source_output_key", source_output_key},
                               {"target_input_key", target_input_key}};
}

}  // namespace ombrel::workflow
