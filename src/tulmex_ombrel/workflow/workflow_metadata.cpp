// The workflow metadata record and its JSON form.
#include "tulmex_ombrel/workflow/workflow_metadata.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "platform/support/error.hpp"

namespace ombrel::workflow {

using namespace record;
namespace bj = boost::json;

// Built once at the first call and then shared. The field names here have to match those that
// from_json reads and to_json writes.
const RecordTypePtr& WorkflowMetadata::record_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "WorkflowMetadata",
        .fields =
            {
                {.name = "name", .type = string_t()},
                {.name = "description", .type = optional(string_t()), .default_value = nullptr},
                {.name = "created_at",
                 .type = timestamp_t(),
                 .default_factory = current_time_default()},
                {.name = "updated_at",
                 .type = timestamp_t(),
                 .default_factory = current_time_default()},
                {.name = "tags", .type = list_of(string_t()), .default_value = bj::array()},
            },
    });
    return type;
}

namespace {

// The validated record still holds the time as text, so it is parsed here. Text that
// parse_iso_text refuses ends in a ValueError with the field and the text, not in a
// ValidationError.
Timestamp timestamp_field(const Record& r, std::string_view field) {
    const std::string text = r.get_string(field);
    if (auto t = parse_iso_text(text)) return *t;
    throw ValueError("Invalid timestamp in field '" + std::string(field) + "': " + text);
}

}  // namespace

WorkflowMetadata WorkflowMetadata::from_json(const bj::value& json) {
    const Record r = record_type()->validate(json);
    // Both times are given explicitly, so the now() initialisers of the struct do not run and a
    // stored time is kept.
    WorkflowMetadata m{.name = r.get_string("name"),
                       .description = r.get_optional_string("description"),
                       .created_at = timestamp_field(r, "created_at"),
                       .updated_at = timestamp_field(r, "updated_at")};
    // The conversion needs an array of strings, which validate has already made sure of through
    // the field's type.
    m.tags = bj::value_to<std::vector<std::string>>(r.get("tags"));
    return m;
}

// A missing description is written as null, not left out, so the object has the same five members
// in every case.
bj::object WorkflowMetadata::to_json() const {
    return bj::object{{"name", name},
                      {"description", description ? bj::value(*description) : bj::value()},
                      {"created_at", iso_text(created_at)},
                      {"updated_at", iso_text(updated_at)},
                      {"tags", bj::value_from(tags)}};
}

}  // namespace ombrel::workflow
