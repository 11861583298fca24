#pragma once
// The two kinds of field that answer records are made of: one always present, and one that
// answers carry as null when it has no value.
//
//   RecordType{.name = "NodeSummary",
//              .fields = {required("id", record::string_t(), "Node id"),
//                         nullable("error", record::string_t(), "Failure text")}};
#include <string>
#include <utility>

#include "platform/record/record.hpp"

namespace ombrel::api {

inline record::Field required(std::string name, record::Type type, std::string description) {
    return {
        .name = std::move(name), .type = std::move(type), .description = std::move(description)};
}

inline record::Field nullable(std::string name, record::Type type, std::string description) {
    return {.name = std::move(name),
            .type = record::optional(std::move(type)),
            .description = std::move(description),
            .default_value = nullptr};
}

}  // namespace ombrel::api
