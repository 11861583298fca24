#pragma once
// The answer records of the design-pool proxy routes, with the field descriptions the API
// documentation shows, and the builders that fill them from the design tool's records and from
// data sets.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <string>

#include "platform/record/record.hpp"
#include "tulmex_ombrel/api/answer_text.hpp"
#include "tulmex_ombrel/integrations/tulmex_models.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

namespace ombrel::api {

// ParameterType: "design_variable" | "evaluation".
const record::EnumTypePtr& parameter_type_enum();

// DesignPoolListItem {runid, name, description, design_count}.
const record::RecordTypePtr& design_pool_list_item_type();
// DesignPoolInfo {runid, name, design_count, variable_count, objective_count,
// constraint_count}.
const record::RecordTypePtr& design_pool_info_type();
// ParameterResponse {id, tulmex_dbid, name, type, lower_bound, upper_bound, unit, description,
// is_objective, is_constraint, metadata}.
const record::RecordTypePtr& parameter_response_type();
// DataSetSummary {n_designs, n_variables, n_evaluations, n_objectives, n_constraints,
// complete_designs, data_shape}: DataSet::summary.
const record::RecordTypePtr& dataset_summary_type();
// DataSetResponse {name, description, created_date, updated_date, data, column_ids,
// parameters, summary}.
const record::RecordTypePtr& dataset_response_type();

// One list item per run, in the tool's order; description and design_count are null. Throws
// ValueError for a runid that has no 64-bit integer value.
boost::json::array design_pool_list(const integrations::DesignRuns& runs);

// The counts of a pool as it arrived: objectives are the evaluations flagged so, whether or not
// a constraint shares their name.
boost::json::object design_pool_info(std::int64_t runid, const std::string& name,
                                     const integrations::DesignsOfRun& pool);

// The compact text of the data set as DataSetResponse, its matrix rows rendered on demand (an
// AnswerText data text): every matrix value a float, design ids included; one parameter entry
// per column after the first whose parameter the registry holds. NaN and infinities are
// written as null.
DataText dataset_response_text(std::shared_ptr<const models::DataSet> dataset);

}  // namespace ombrel::api
