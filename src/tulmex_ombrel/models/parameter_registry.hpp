#pragma once
// The parameters that describe the columns of one or more data sets. Ids are handed out from 1
// upwards and never reused; id 0 (the design-id column) never names a parameter.
//
// Lookups hand out the stored record itself: an edit through the returned pointer is an edit to
// the registry, seen by every data set that shares it. Records never move once added, so those
// pointers stay valid for the registry's life.
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tulmex_ombrel/models/parameter.hpp"

namespace ombrel::models {

// The optional arguments of ParameterRegistry::add_parameter.
struct ParameterOptions {
    std::optional<double> lower_bound{};
    std::optional<double> upper_bound{};
    std::optional<std::string> unit{};
    std::optional<std::string> description{};
    bool is_objective = false;
    bool is_constraint = false;
    boost::json::object metadata{};
    std::optional<std::int64_t> tulmex_dbid{};
};

class ParameterRegistry {
  public:
    struct Entry {
        std::int64_t id;
        std::shared_ptr<Parameter> parameter;
    };

    ParameterRegistry() = default;
    // Data sets share registries; a copy would silently split edits, so there is none.
    ParameterRegistry(const ParameterRegistry&) = delete;
    ParameterRegistry& operator=(const ParameterRegistry&) = delete;

    // Stores a new record under next_id and advances next_id. Duplicate names and duplicate
    // design-tool ids are accepted.
    std::int64_t add_parameter(std::string name, ParameterType param_type,
                               ParameterOptions options = {});

    // The stored record, or nullptr (always for id 0). Constness covers the list of records,
    // not the records, as with the shared pointers that hold them.
    Parameter* get_parameter(std::int64_t param_id) const;
    // The same record as a shared pointer, for node values that carry it; empty when absent.
    std::shared_ptr<Parameter> share_parameter(std::int64_t param_id) const;

    // First record in insertion order with exactly this name.
    Parameter* get_parameter_by_name(std::string_view name) const;
    // First record in insertion order with this design-tool id, with its id.
    std::optional<std::pair<std::int64_t, Parameter*>> get_parameter_by_tulmex_dbid(
        std::int64_t tulmex_dbid) const;

    bool is_variable(std::int64_t param_id) const;
    bool is_evaluation(std::int64_t param_id) const;

    // Ids in insertion order. Objective and constraint flags count on evaluations only.
    std::vector<std::int64_t> get_variable_ids() const;
    std::vector<std::int64_t> get_evaluation_ids() const;
    std::vector<std::int64_t> get_objective_ids() const;
    std::vector<std::int64_t> get_constraint_ids() const;

    // All records in insertion order.
    const std::vector<Entry>& parameters() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    std::int64_t next_id() const { return next_id_; }

  private:
    template <class Pred>
    std::vector<std::int64_t> ids_where(Pred pred) const;

    std::vector<Entry> entries_;
    std::unordered_map<std::int64_t, std::size_t> index_;  // id -> position in entries_
    std::int64_t next_id_ = 1;
};

}  // namespace ombrel::models
