// The parameter registry: adding, finding and listing parameters.
#include "tulmex_ombrel/models/parameter_registry.hpp"

namespace ombrel::models {

// Stores parameters in a list in the order they were added, with an index from id to list
// position. Adding takes the next id from a counter and records the list's current size as the
// position before appending, so the index names the slot about to be filled: with 3 entries
// present, the new one is at 3. Lookups by id go through the index, while searches by name,
// database id or kind scan the list.
std::int64_t ParameterRegistry::add_parameter(std::string name, ParameterType param_type,
                                              ParameterOptions options) {
    auto p = std::make_shared<Parameter>();
    p->tulmex_dbid = options.tulmex_dbid;
    p->name = std::move(name);
    p->type = param_type;
    p->lower_bound = options.lower_bound;
    p->upper_bound = options.upper_bound;
    p->unit = std::move(options.unit);
    p->description = std::move(options.description);
    p->is_objective = options.is_objective;
    p->is_constraint = options.is_constraint;
    p->metadata = std::move(options.metadata);

    std::int64_t id = next_id_++;
    index_.emplace(id, entries_.size());
    entries_.push_back(Entry{id, std::move(p)});
    return id;
}

// The registry keeps ownership of the returned parameter, and constness does not carry over: a
// caller can edit the shared record through this pointer.
Parameter* ParameterRegistry::get_parameter(std::int64_t param_id) const {
    auto it = index_.find(param_id);
    return it == index_.end() ? nullptr : entries_[it->second].parameter.get();
}

// Unlike get_parameter, the result shares ownership, so the parameter stays alive even after the
// registry is gone.
std::shared_ptr<Parameter> ParameterRegistry::share_parameter(std::int64_t param_id) const {
    auto it = index_.find(param_id);
    return it == index_.end() ? nullptr : entries_[it->second].parameter;
}

// Names are not checked for duplicates when added, so the earliest parameter with the name wins.
Parameter* ParameterRegistry::get_parameter_by_name(std::string_view name) const {
    for (const auto& e : entries_)
        if (e.parameter->name == name) return e.parameter.get();
    return nullptr;
}

// A parameter without a database id never matches, not even for 0, because an empty optional is
// unequal to every number.
std::optional<std::pair<std::int64_t, Parameter*>> ParameterRegistry::get_parameter_by_tulmex_dbid(
    std::int64_t tulmex_dbid) const {
    for (const auto& e : entries_)
        if (e.parameter->tulmex_dbid == tulmex_dbid) return std::pair{e.id, e.parameter.get()};
    return std::nullopt;
}

// An unknown id gives false here and in is_evaluation, so false from one does not imply true from
// the other.
bool ParameterRegistry::is_variable(std::int64_t param_id) const {
    const Parameter* p = get_parameter(param_id);
    return p != nullptr && p->type == ParameterType::DESIGN_VARIABLE;
}

bool ParameterRegistry::is_evaluation(std::int64_t param_id) const {
    const Parameter* p = get_parameter(param_id);
    return p != nullptr && p->type == ParameterType::EVALUATION;
}

// Ids come out in the order the parameters were added, and the result is empty when none matches.
template <class Pred>
std::vector<std::int64_t> ParameterRegistry::ids_where(Pred pred) const {
    std::vector<std::int64_t> ids;
    for (const auto& e : entries_)
        if (pred(*e.parameter)) ids.push_back(e.id);
    return ids;
}

std::vector<std::int64_t> ParameterRegistry::get_variable_ids() const {
    return ids_where([](const Parameter& p) { return p.type == ParameterType::DESIGN_VARIABLE; });
}

std::vector<std::int64_t> ParameterRegistry::get_evaluation_ids() const {
    return ids_where([](const Parameter& p) { return p.type == ParameterType::EVALUATION; });
}

// The type is tested as well as the flag, so a design variable flagged as an objective is left
// out.
std::vector<std::int64_t> ParameterRegistry::get_objective_ids() const {
    return ids_where(
        [](const Parameter& p) { return p.type == ParameterType::EVALUATION && p.is_objective; });
}

std::vector<std::int64_t> ParameterRegistry::get_constraint_ids() const {
    return ids_where(
        [](const Parameter& p) { return p.type == ParameterType::EVALUATION && p.is_constraint; });
}

}  // namespace ombrel::models
