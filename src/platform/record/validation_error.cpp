// ValidationError: the text of a refusal and its JSON list of errors.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/record/record.hpp"

namespace ombrel::record {
namespace {

// Turns collected field errors into the exception's text and into the JSON list of an answer. The
// text is built once, at construction, while the list is built from the stored errors on each
// call. In the text a location such as config, bounds, 0, lower reads "config.bounds.0.lower".
std::string loc_text(const Loc& loc) {
    std::string out;
    for (const auto& part : loc) {
        if (!out.empty()) out += '.';
        if (const auto* name = std::get_if<std::string>(&part))
            out += *name;
        else
            out += std::to_string(std::get<std::int64_t>(part));
    }
    return out;
}

std::string summary(const std::string& title, const std::vector<FieldError>& errors) {
    std::string out = std::to_string(errors.size()) +
                      (errors.size() == 1 ? " validation error for " : " validation errors for ") +
                      title;
    for (const FieldError& e : errors) {
        out += '\n';
        // An error of the whole input has no location line.
        if (!e.loc.empty()) out += loc_text(e.loc) + '\n';
        out += "  " + e.msg + " [type=" + e.type + "]";
    }
    return out;
}

}  // namespace

// The base class is initialised before the members, so summary reads `title` and `errors` before
// they are moved away.
ValidationError::ValidationError(std::string title, std::vector<FieldError> errors)
    : ValueError(summary(title, errors)), title_(std::move(title)), errors_(std::move(errors)) {}

boost::json::array ValidationError::to_json() const {
    boost::json::array out;
    out.reserve(errors_.size());
    for (const FieldError& e : errors_) {
        boost::json::array loc;
        // Each part keeps its JSON kind: names become strings and indices become numbers, so
        // clients can tell index 0 from a member named "0".
        for (const auto& part : e.loc)
            std::visit([&](const auto& p) { loc.emplace_back(p); }, part);
        boost::json::object entry;
        entry["loc"] = std::move(loc);
        entry["msg"] = e.msg;
        entry["type"] = e.type;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace ombrel::record
