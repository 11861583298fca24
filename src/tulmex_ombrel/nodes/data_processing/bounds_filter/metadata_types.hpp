/*
 * Defines the record type for a bounds filter's three counts and builds validated records of it.
 * The node passes in the counts after the split, and the record is attached to the kept designs.
 */
#pragma once
// The typed metadata that the bounds filter attaches to its `output`: how many designs came in,
// how many were kept and how many rejected.
#include <boost/json/object.hpp>
#include <cstdint>

#include "platform/record/record.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::nodes::bounds_filter {

// Each count may be zero but not negative. The type does not tie the counts together; that kept
// and rejected add up to the input follows from how the split is made.
inline const record::RecordTypePtr& bounds_filter_metadata_type() {
    using namespace record;
    static const RecordTypePtr type = derive_metadata_type({
        .name = "BoundsFilterMetadata",
        .description = "Counts of the designs a bounds filter examined, kept and rejected",
        .fields =
            {
                {.name = "n_input",
                 .type = integer_t(),
                 .description = "Designs in the input data set",
                 .constraints = {.ge = 0}},
                {.name = "n_kept",
                 .type = integer_t(),
                 .description = "Designs within every bound",
                 .constraints = {.ge = 0}},
                {.name = "n_rejected",
                 .type = integer_t(),
                 .description = "Designs outside a bound",
                 .constraints = {.ge = 0}},
            },
    });
    return type;
}

// The three arguments share one type, so swapping two of them still compiles. The keys must match
// the field names above.
inline record::Record make_bounds_filter_metadata(std::int64_t n_input, std::int64_t n_kept,
                                                  std::int64_t n_rejected) {
    return bounds_filter_metadata_type()->validate(
        boost::json::object{{"n_input", n_input}, {"n_kept", n_kept}, {"n_rejected", n_rejected}});
}

}  // namespace ombrel::nodes::bounds_filter
