#pragma once
// Checking JSON values against field types: the one routine behind RecordType::validate,
// Record::set and the check of declared defaults. Internal to the record library.
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/record/record.hpp"

namespace ombrel::record::detail {

// The value that `in` becomes as a value of field `f` (its type, limits and rule on non-finite
// numbers), or nothing, with the reasons appended to `errors` at `loc` and below. `loc` is restored
// on return.
std::optional<boost::json::value> check_field(const Field& f, const boost::json::value& in,
                                              Loc& loc, std::vector<FieldError>& errors);

// The members of a record of type `rt` made from `in`, one per field in field order, or nothing.
std::optional<boost::json::object> check_object(const RecordType& rt, const boost::json::value& in,
                                                Loc& loc, std::vector<FieldError>& errors);

// A limit as the messages write it: integral limits without a fraction ("1", not "1.0").
std::string limit_text(double x);

}  // namespace ombrel::record::detail
