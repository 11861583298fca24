/*
 * Defines the record types for the model type and the training metadata, and builds metadata
 * records from them. Each type is a static inside an inline function: it is built on the first
 * call, and later calls return a reference to the same object. The metadata type calls the enum's
 * function for its model_type field, so the enum is built in time whichever is asked for first.
 */
#pragma once
// The typed metadata that a surrogate node attaches to its `model` output: which model type was
// trained, on how many designs, and how long the training took.
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>

#include "platform/record/record.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/regressor.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::nodes::smt_surrogate {

// "KRG" | "RBF" | "LS" | "QP": shared by the configuration and the metadata.
inline const record::EnumTypePtr& surrogate_model_type_enum() {
    // The allowed values come from model_type_names, so this list follows that table; the
    // description spells the names out by hand and has to be kept in step with it.
    static const record::EnumTypePtr type =
        std::make_shared<const record::EnumType>(record::EnumType{
            .name = "SurrogateModelType",
            .description = "KRG: kriging (Gaussian process); RBF: Gaussian radial basis functions; "
                           "LS: linear least squares; QP: quadratic least squares",
            .values = model_type_names.names(),
        });
    return type;
}

inline const record::RecordTypePtr& surrogate_metadata_type() {
    using namespace record;
    static const RecordTypePtr type = derive_metadata_type({
        .name = "SurrogateMetadata",
        .description = "The model type, training size and training time of a surrogate model",
        .fields =
            {
                {.name = "model_type",
                 .type = enum_of(surrogate_model_type_enum()),
                 .description = "Type of the trained model"},
                {.name = "n_train",
                 .type = integer_t(),
                 .description = "Designs the model was trained on",
                 .constraints = {.ge = 0}},
                {.name = "training_seconds",
                 .type = number_t(),
                 .description = "Wall-clock seconds the training took",
                 .constraints = {.ge = 0}},
            },
    });
    return type;
}

// The keys must match the field names of surrogate_metadata_type(). Building the record through
// validate() puts the values under that type's rules, such as the lower bound of 0 on the count
// and the seconds.
inline record::Record make_surrogate_metadata(std::string_view model_type, std::int64_t n_train,
                                              double training_seconds) {
    return surrogate_metadata_type()->validate(boost::json::object{
        {"model_type", model_type}, {"n_train", n_train}, {"training_seconds", training_seconds}});
}

}  // namespace ombrel::nodes::smt_surrogate
