// Validation of a node configuration from a JSON body, over a configuration type that uses every
// kind of field a node type may declare: required and defaulted fields of a base type, bounds on
// numbers and lengths, enumerations, timestamps, optional values, lists and maps of nested
// records, free JSON, and a nested record that refuses unknown members.
//
// Checked: a refusal always names at least one error, each with a message and a code; what is
// accepted validates again to the same record form (validation is idempotent).
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/record/record.hpp"

namespace {

namespace bj = boost::json;
using namespace ombrel::record;

const RecordTypePtr& base_config() {
    static const RecordTypePtr type = RecordType::make({
        .name = "BaseConfig",
        .fields = {{.name = "name", .type = string_t()},
                   {.name = "description", .type = optional(string_t()), .default_value = nullptr},
                   {.name = "cache_enabled", .type = boolean_t(), .default_value = true},
                   {.name = "auto_execute", .type = boolean_t(), .default_value = false}},
        .extra = Extra::ignore,
    });
    return type;
}

const RecordTypePtr& bound_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "Bound",
        .fields = {{.name = "parameter_id", .type = integer_t(), .constraints = {.ge = 0}},
                   {.name = "lower", .type = optional(number_t()), .default_value = nullptr},
                   {.name = "upper", .type = optional(number_t()), .default_value = nullptr}},
    });
    return type;
}

const RecordTypePtr& note_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "Note",
        .fields = {{.name = "text", .type = string_t(), .constraints = {.max_length = 20}},
                   {.name = "at", .type = timestamp_t(), .default_value = "2024-01-02T03:04:05"}},
        .extra = Extra::forbid,
    });
    return type;
}

const RecordTypePtr& config_type() {
    static const auto mode = std::make_shared<const EnumType>(
        EnumType{.name = "Mode", .values = {"strict", "lenient", "off"}});
    static const RecordTypePtr type = RecordType::make({
        .name = "FuzzConfig",
        .base = base_config(),
        .fields =
            {
                {.name = "bounds",
                 .type = list_of(record_of(bound_type())),
                 .default_value = bj::array{}},
                {.name = "mode", .type = enum_of(mode), .default_value = "strict"},
                {.name = "threshold",
                 .type = number_t(),
                 .default_value = 3.0,
                 .constraints = {.gt = 0, .le = 10}},
                {.name = "count",
                 .type = integer_t(),
                 .default_value = 10,
                 .constraints = {.ge = 1, .lt = 1000}},
                {.name = "columns",
                 .type = optional(list_of(string_t())),
                 .default_value = nullptr,
                 .constraints = {.min_length = 1, .max_length = 8}},
                {.name = "label",
                 .type = string_t(),
                 .default_value = "x",
                 .constraints = {.min_length = 1, .max_length = 12}},
                {.name = "weights", .type = map_of(number_t()), .default_value = bj::object{}},
                {.name = "notes",
                 .type = map_of(record_of(note_type())),
                 .default_value = bj::object{}},
                {.name = "since", .type = optional(timestamp_t()), .default_value = nullptr},
                {.name = "extra", .type = any_t(), .default_value = nullptr},
            },
    });
    return type;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    config_type()->json_schema();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boost::system::error_code ec;
    bj::parse_options options;
    options.max_depth = 64;  // as the HTTP layer parses bodies
    bj::value input =
        bj::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec, {}, options);
    if (ec) return 0;

    std::vector<FieldError> errors;
    auto record = config_type()->try_validate(input, errors, {"body"});
    if (!record) {
        if (errors.empty()) std::abort();
        for (const auto& e : errors)
            if (e.msg.empty() || e.type.empty() || e.loc.empty()) std::abort();
        bj::serialize(ValidationError("FuzzConfig", errors).to_json());
        return 0;
    }
    if (!errors.empty()) std::abort();
    std::vector<FieldError> again_errors;
    auto again = config_type()->try_validate(record->to_json(), again_errors);
    if (!again || again->to_json() != record->to_json()) std::abort();
    return 0;
}
