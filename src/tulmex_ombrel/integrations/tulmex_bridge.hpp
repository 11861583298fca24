#pragma once
// Between the design tool's pools and the system's data sets. Plain functions without state:
// they do not suspend and touch nothing shared.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/support/ordered_map.hpp"
#include "tulmex_ombrel/integrations/tulmex_models.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::integrations {

// A pool as a data set: one parameter per design variable, per evaluation that is no
// constraint's namesake, and per constraint (in that order, ids 1, 2, ...); one row per design
// of its dbid, its design-variable values, the values of those evaluations and the monitor of
// each constraint value. Throws ValueError when the values do not fit the declarations: an
// evaluation value missing at a position that is read, rows of different lengths, rows of
// the wrong width, repeated parameter names, a dbid with no 64-bit integer value.
models::DataSet tulmex_to_dataset(const DesignsOfRun& pool_response, std::string dataset_name,
                                  std::optional<std::string> description = std::nullopt);

// A data set laid out as tulmex_to_dataset makes them, back as a pool: parameters get their
// registry ids as dbid, constraints are listed among the evaluations too, constraint limits
// are 1.0. Throws ValueError for a design id that is not a finite number or lies outside the
// 64-bit integer range.
DesignsOfRun dataset_to_tulmex_response(const models::DataSet& dataset);

// Name -> (kind, position): "design_variable", "objective", "evaluation" (positions counted
// per kind) or "equality_constraint"; a later entry for a name replaces the earlier pair and
// keeps its place.
using ParameterMapping = OrderedMap<std::string, std::pair<std::string, std::int64_t>>;
ParameterMapping get_parameter_mapping(const DesignsOfRun& pool_response);

// Whether every design carries exactly as many values of each kind as the pool declares.
// Never throws.
bool validate_tulmex_response(const DesignsOfRun& pool_response) noexcept;

}  // namespace ombrel::integrations
