/*
 * Finds the operation of an OpenAPI document that a request belongs to and lists how the answer
 * departs from it. The target loses its query, is percent-decoded and is then fitted segment by
 * segment to the path templates. From the operation found, check goes down through status, media
 * type and schema, and stops at the first level that is not declared. Only a JSON body reaches
 * check_schema, which gets the whole document so that references can be looked up in it.
 */
#include "api_document_check.hpp"

#include <boost/json/parse.hpp>
#include <cctype>

#include "json_schema_check.hpp"

namespace ombrel::testing {

namespace bj = boost::json;

namespace {

// Empty pieces are kept: "/a/" gives "", "a", "", while "/a" gives "", "a". The counts differ, so
// a trailing slash keeps a path from fitting. The views point into the argument, which must
// outlive them.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

// A "{name}" segment of the template takes one non-empty segment; the others must be equal.
bool path_fits(std::string_view templ, std::string_view path) {
    const auto t = segments(templ), p = segments(path);
    if (t.size() != p.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // A bare "{}" is too short to be a parameter and is compared as plain text.
        const bool parameter = t[i].size() > 2 && t[i].front() == '{' && t[i].back() == '}';
        // "/workflows/" has as many segments as "/workflows/{id}", but its last one is empty, so
        // it does not fit.
        if (parameter ? p[i].empty() : t[i] != p[i]) return false;
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the inner cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "application/json; charset=utf-8" -> "application/json".
std::string media_type(std::string_view content_type) {
    std::string_view type = content_type.substr(0, content_type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    return lower(type);
}

// Expects the lower-case form that media_type returns. The suffix test takes in types such as
// "application/problem+json".
bool is_json(std::string_view media) {
    return media == "application/json" || media.ends_with("+json");
}

// The path as the server routes it: percent-decoded, so an encoded "/" separates segments.
std::string decoded(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // An escape needs two hex digits after the sign; "%zz" or a "%4" at the very end is copied
        // as it stands. "/a%2Fb" becomes "/a/b".
        if (path[i] == '%' && i + 2 < path.size() &&
            std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(path.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

}  // namespace

ApiDocument::ApiDocument(bj::value document) : document_(std::move(document)) {}

// The pointer returned leads into document_ and lasts no longer than this object. path_out is
// written only when an operation is found.
const bj::object* ApiDocument::find_operation(std::string_view method, std::string_view target,
                                              std::string* path_out) const {
    // The query is cut off before decoding, so an encoded "?" stays part of the path.
    const std::string path = decoded(target.substr(0, target.find('?')));
    // A HEAD request is served by the GET route.
    const std::string key = method == "HEAD" ? "get" : lower(method);
    const bj::value* paths =
        document_.is_object() ? document_.get_object().if_contains("paths") : nullptr;
    if (!paths || !paths->is_object()) return nullptr;
    for (const auto& [templ, item] : paths->get_object()) {
        if (!path_fits(templ, path) || !item.is_object()) continue;
        const bj::value* op = item.get_object().if_contains(key);
        // A template that fits but lacks the method does not end the search; a later one may still
        // serve the request.
        if (!op || !op->is_object()) continue;
        if (path_out) *path_out = std::string(templ);
        return &op->get_object();
    }
    return nullptr;
}

std::optional<std::string> ApiDocument::operation_of(std::string_view method,
                                                     std::string_view target) const {
    std::string path;
    if (!find_operation(method, target, &path)) return std::nullopt;
    return std::string(method) + " " + path;
}

std::vector<std::string> ApiDocument::check(std::string_view method, std::string_view target,
                                            const HttpResult& answer) const {
    std::string path;
    const bj::object* op = find_operation(method, target, &path);
    if (!op) return {};
    const std::string where = std::string(method) + " " + std::string(target) + " (" + path +
                              ") answered " + std::to_string(answer.status) + ": ";
    const bj::value* responses = op->if_contains("responses");
    // The status itself, else its range ("5XX"), else the default answer.
    const bj::value* declared = nullptr;
    const std::string status = std::to_string(answer.status);
    // For 503 the keys tried are "503", "5XX" and "default"; the first one present is kept.
    for (const std::string& key : {status, status.substr(0, 1) + "XX", std::string("default")})
        if (!declared && responses) declared = responses->as_object().if_contains(key);
    if (!declared) return {where + "the status is not declared"};

    std::vector<std::string> failures;
    const bj::value* content = declared->as_object().if_contains("content");
    const std::optional<std::string> content_type = answer.header("Content-Type");
    if (!content) {
        if (!answer.body.empty() || content_type)
            failures.push_back(where + "declared without content, but a body came");
        return failures;
    }
    if (!content_type) return {where + "declared with content, but none came"};
    const std::string media = media_type(*content_type);
    const bj::value* entry = content->as_object().if_contains(media);
    if (!entry) return {where + "media type " + media + " is not declared"};
    // An answer to HEAD has no body to parse, and other media types have no check beyond being
    // declared.
    if (!is_json(media) || method == "HEAD") return failures;

    bj::value body;
    try {
        body = bj::parse(answer.body);
    } catch (const std::exception& e) {
        return {where + "the body is not JSON: " + e.what()};
    }
    const bj::value* schema = entry->as_object().if_contains("schema");
    if (!schema) return {where + "no schema is declared"};
    std::vector<std::string> lines;
    check_schema(body, *schema, document_, lines);
    // Lines from check_schema start with the path inside the body, so they read "body/items/0:
    // ..." or, for the body itself, "body: ...".
    for (const std::string& line : lines) failures.push_back(where + "body" + line);
    return failures;
}

}  // namespace ombrel::testing
