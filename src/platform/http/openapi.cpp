// Generation of the OpenAPI document from the routes and their records.
#include "platform/http/openapi.hpp"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <boost/json/array.hpp>
#include <set>

#include "platform/http/application.hpp"
#include "platform/http/router.hpp"

namespace ombrel::http {

namespace bj = boost::json;

namespace {

// Turns a route table into one JSON document: build_openapi makes an operation out of each
// included route, and the helpers before it supply the parameters, the body and the answers. They
// share the `schemas` object, passed by reference: a record is stored there under its name by
// add_record, and operations point to it by $ref. The schemas for error answers are written once
// the loop over the routes is done, and `schemas` is moved into the document last of all, so
// nothing may add to it after that. A clash of record names or an unsuitable body variant ends the
// whole build with a ValueError.
std::string ref_to(std::string_view name) {
    return std::string(SCHEMA_REF_PREFIX) + std::string(name);
}

void add_record(const record::RecordTypePtr& r, bj::object& schemas) {
    // An empty object under the name is only the placeholder set further down, not a schema, so it
    // is accepted without a comparison.
    if (const bj::value* taken = schemas.if_contains(r->name())) {
        // The same record made twice is the same schema; a different one under a used name
        // would make the document describe one of them wrongly.
        bj::object scratch = schemas;
        // The comparison builds into the copy: whatever json_schema adds stays out of the real
        // document, and `taken`, which points into `schemas`, remains valid.
        if (!taken->as_object().empty() && r->json_schema(SCHEMA_REF_PREFIX, scratch) != *taken)
            throw ValueError("Two different records are named '" + r->name() +
                             "' in the API document");
        return;
    }
    schemas[r->name()] = bj::object{};  // taken, in case the record refers to itself
    // Built into a local and stored by a second lookup, because json_schema may insert into
    // `schemas`. An insertion can move the stored values, so a reference taken before the call
    // could dangle.
    bj::object s = r->json_schema(SCHEMA_REF_PREFIX, schemas);
    schemas[r->name()] = std::move(s);
}

// "404" -> "Not Found"; a range "4XX" -> "Client Error".
std::string reason_phrase(const std::string& status) {
    // The ranges have to be caught before the conversion: std::stoi reads "4XX" as 4, which is no
    // status code. Text that does not start with a number makes it throw.
    if (status == "4XX") return "Client Error";
    if (status == "5XX") return "Server Error";
    return std::string(boost::beast::http::obsolete_reason(
        static_cast<boost::beast::http::status>(std::stoi(status))));
}

// A content map with JSON as its single media type. The schema is taken by value so that callers
// can move a large one in.
bj::object json_content(bj::value schema) {
    return bj::object{{"application/json", bj::object{{"schema", std::move(schema)}}}};
}

// Writes the link only and does not check its target; the caller or a later step has to put a
// schema of that name into `schemas`.
bj::object schema_ref(std::string_view name) {
    return bj::object{{"$ref", ref_to(name)}};
}

// The target of the HTTPError links that add_refusals writes. It is added once per document,
// whether or not a route refers to it.
void add_error_schemas(bj::object& schemas) {
    schemas["HTTPError"] = bj::object{
        {"properties", bj::object{{"detail", bj::object{{"type", "string"}, {"title", "Detail"}}}}},
        {"type", "object"},
        {"required", bj::array{"detail"}},
        {"title", "HTTPError"}};
}

// The refusals a route declares, each once: a {"detail": text} answer; a 422 of its own joins
// the validation list as one of two forms.
void add_refusals(const Route& route, bool validates, bj::object& responses) {
    // The first entry for a status stays. The route's success answer is already in `responses` at
    // this point, so a refusal with the same status does not replace it.
    auto add = [&](const std::string& status) {
        if (responses.contains(status)) return;
        if (status == "422" && validates) return;  // joined below
        responses[status] = bj::object{{"description", reason_phrase(status)},
                                       {"content", json_content(schema_ref("HTTPError"))}};
    };
    // With `refuse` set, a failure contributes its list of statuses and its single `status` is not
    // added here; without it, a status of 0 means there is nothing to document.
    for (const Failure& failure : route.failures) {
        if (failure.refuse)
            for (const std::string& status : failure.statuses) add(status);
        else if (failure.status != 0)
            add(std::to_string(failure.status));
    }
    const bool own_422 = std::any_of(route.failures.begin(), route.failures.end(),
                                     [](const Failure& f) { return f.status == 422; });
    // On a route that validates, 422 is written here and nowhere else, as a oneOf if a failure has
    // that status. On a route that does not, its own 422 has already gone in through `add` as a
    // plain HTTPError.
    if (validates) {
        bj::value schema = schema_ref("HTTPValidationError");
        if (own_422)
            schema = bj::object{
                {"oneOf", bj::array{schema_ref("HTTPValidationError"), schema_ref("HTTPError")}}};
        responses["422"] = bj::object{{"description", "Validation Error"},
                                      {"content", json_content(std::move(schema))}};
    }
    // Whatever no table maps: the server's generic plain-text answer, beside the route's own
    // 500 refusal where it has one.
    bj::object content;
    // The content is copied out before the entry is overwritten below. A route with its own 500
    // refusal ends up with both application/json and text/plain, one without it with text/plain
    // alone.
    if (const bj::value* own = responses.if_contains("500"))
        content = own->at("content").as_object();
    content["text/plain"] = bj::object{{"schema", bj::object{{"type", "string"}}}};
    responses["500"] =
        bj::object{{"description", "Internal Server Error"}, {"content", std::move(content)}};
}

// Described tags come first in their declared order, then those only routes mention, in order of
// first use. With `a` described and routes tagged `b`, `a`, `b`, the result is `a`, `b`: `listed`
// lets each name through once, and the description from info.tags wins over the default one.
bj::array tag_list(const AppInfo& info, const std::deque<Route>& routes) {
    bj::array tags;
    std::set<std::string> listed;
    for (const TagDoc& tag : info.tags)
        if (listed.insert(tag.name).second)
            tags.emplace_back(bj::object{{"name", tag.name}, {"description", tag.description}});
    // A tag used only by routes outside the schema is not listed, unless info.tags names it.
    for (const Route& route : routes)
        if (route.include_in_schema)
            for (const std::string& name : route.tags)
                if (listed.insert(name).second)
                    tags.emplace_back(
                        bj::object{{"name", name}, {"description", info.default_tag_description}});
    return tags;
}

// Most types are written in place; a named enumeration goes through the record layer, which is
// given `schemas` to work with.
bj::object parameter_schema(const ParamDecl& decl, bj::object& schemas) {
    bj::object s;
    switch (decl.type) {
        case ParamType::STRING:
            s["type"] = "string";
            break;
        case ParamType::INTEGER:
            s["type"] = "integer";
            break;
        case ParamType::NUMBER:
            s["type"] = "number";
            break;
        case ParamType::BOOLEAN:
            s["type"] = "boolean";
            break;
        case ParamType::STRING_LIST:
            s["type"] = "array";
            s["items"] = bj::object{{"type", "string"}};
            break;
        case ParamType::ENUMERATION:
            if (decl.enum_type && !decl.enum_type->name.empty()) {
                // This replaces `s` as a whole, which is why the title and the default are set
                // after the switch and not before it.
                s = record::type_schema(record::enum_of(decl.enum_type), SCHEMA_REF_PREFIX,
                                        schemas);
            } else {
                // An enumeration without a name has nothing to be referred to by, so its values
                // are listed in place. The null check leaves the list empty when there is no
                // enumeration.
                bj::array values;
                if (decl.enum_type)
                    for (const auto& v : decl.enum_type->values) values.emplace_back(v);
                s["type"] = "string";
                s["enum"] = std::move(values);
            }
            break;
    }
    s["title"] = record::field_title(decl.name);
    if (decl.default_value) s["default"] = *decl.default_value;
    return s;
}

// A path parameter is always required, since the path cannot be formed without it. A query
// parameter with a default is documented as optional even if declared required, which agrees with
// bind_parameters: it takes the default before it looks at `required`.
bj::object parameter_object(const ParamDecl& decl, bj::object& schemas) {
    const bool path = decl.location == ParamLocation::PATH;
    bj::object p{{"name", decl.name},
                 {"in", path ? "path" : "query"},
                 {"required", path || (decl.required && !decl.default_value)},
                 {"schema", parameter_schema(decl, schemas)}};
    if (!decl.description.empty()) p["description"] = decl.description;
    return p;
}

// Record kinds are registered before the link to them is returned, so the link has a target. The
// list form keeps the array in place and links only its items.
bj::value response_schema(const ResponseDoc& doc, bj::object& schemas) {
    switch (doc.kind) {
        case ResponseDoc::Kind::RECORD:
            add_record(doc.record, schemas);
            return bj::object{{"$ref", ref_to(doc.record->name())}};
        case ResponseDoc::Kind::RECORD_LIST:
            add_record(doc.record, schemas);
            return bj::object{{"type", "array"},
                              {"items", bj::object{{"$ref", ref_to(doc.record->name())}}},
                              {"title", "Response"}};
        case ResponseDoc::Kind::TYPE: {
            bj::object s = record::type_schema(doc.type, SCHEMA_REF_PREFIX, schemas);
            s["title"] = "Response";
            return s;
        }
        case ResponseDoc::Kind::NONE:
            break;
    }
    // An empty schema object puts no constraint on the value, which is how an answer of
    // undocumented shape is described.
    return bj::object{};
}

// The body record, or the documented variants: oneOf with a discriminator mapping each
// variant's one enumeration value to it, or anyOf without one (a lone variant as itself).
bj::value body_schema(const Route& route, bj::object& schemas) {
    // Without variants route.body is dereferenced, so the caller has to make sure it is set;
    // build_openapi calls this only for routes that have one.
    const BodyDoc& doc = route.body_doc;
    if (doc.variants.empty()) {
        add_record(route.body, schemas);
        return schema_ref(route.body->name());
    }
    bj::array variants;
    bj::object mapping;
    for (const record::RecordTypePtr& variant : doc.variants) {
        add_record(variant, schemas);
        variants.emplace_back(schema_ref(variant->name()));
        // Without a discriminator there is nothing to map, and the variants need no one-value
        // member.
        if (doc.discriminator.empty()) continue;
        // A client picks the variant by this member, so its enumeration must hold exactly one
        // value. With the discriminator "kind" and a variant Csv whose "kind" can only be "csv",
        // the mapping gets "csv" -> "#/components/schemas/Csv".
        const record::Field* field = variant->find_field(doc.discriminator);
        if (!field || !field->type->enum_type || field->type->enum_type->values.size() != 1)
            throw ValueError("Body variant " + variant->name() + " has no one-value member '" +
                             doc.discriminator + "'");
        mapping[field->type->enum_type->values.front()] = ref_to(variant->name());
    }
    // A lone variant is returned unwrapped only here. With a discriminator even a single one stays
    // inside oneOf, next to its mapping.
    if (doc.discriminator.empty())
        return variants.size() == 1 ? variants.front() : bj::object{{"anyOf", std::move(variants)}};
    return bj::object{{"oneOf", std::move(variants)},
                      {"discriminator", bj::object{{"propertyName", doc.discriminator},
                                                   {"mapping", std::move(mapping)}}}};
}

// Two schemas that belong together, as the first links to the second for the items of its list.
// They are added only if some included route validates its input; otherwise no answer refers to
// them.
void add_validation_schemas(bj::object& schemas) {
    schemas["HTTPValidationError"] = bj::object{
        {"properties",
         bj::object{
             {"detail", bj::object{{"items", bj::object{{"$ref", ref_to("ValidationError")}}},
                                   {"type", "array"},
                                   {"title", "Detail"}}}}},
        {"type", "object"},
        {"required", bj::array{"detail"}},
        {"title", "HTTPValidationError"}};
    // The items of `loc` are strings or integers because a location mixes member names with array
    // indexes and offsets, as in ["body", "items", 2].
    schemas["ValidationError"] = bj::object{
        {"properties",
         bj::object{
             {"loc", bj::object{{"items",
                                 bj::object{{"anyOf", bj::array{bj::object{{"type", "string"}},
                                                                bj::object{{"type", "integer"}}}}}},
                                {"type", "array"},
                                {"title", "Location"}}},
             {"msg", bj::object{{"type", "string"}, {"title", "Message"}}},
             {"type", bj::object{{"type", "string"}, {"title", "Error Type"}}}}},
        {"type", "object"},
        {"required", bj::array{"loc", "msg", "type"}},
        {"title", "ValidationError"}};
}

std::string lower(std::string s) {
    // The parameter is unsigned because std::tolower is undefined for negative values other than
    // EOF, which a plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// An id set on the route is returned unchanged. In a derived one each foreign character becomes
// its own underscore, so "/{" yields two. Different routes can arrive at the same id;
// build_openapi resolves that, not this function.
std::string operation_id(const Route& route) {
    if (!route.operation_id.empty()) return route.operation_id;
    std::string id = route.operation + route.path;
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    return id + "_" + lower(route.method);
}

bj::object build_openapi(const AppInfo& info, const std::deque<Route>& routes) {
    bj::object schemas;
    bj::object paths;
    std::set<std::string> ids;
    bool validates = false;

    for (const Route& route : routes) {
        if (!route.include_in_schema) continue;
        bj::object op;
        if (!route.tags.empty()) {
            bj::array tags;
            for (const auto& t : route.tags) tags.emplace_back(t);
            op["tags"] = std::move(tags);
        }
        op["summary"] = route.summary.empty() ? operation_summary(route.operation) : route.summary;
        if (!route.description.empty()) op["description"] = route.description;
        std::string id = operation_id(route);
        // Each insertion both tests and reserves the id. If "list_get" is taken, the next route
        // gets "list_get_2" and the one after it "list_get_3", so among clashing routes the ids
        // depend on their order in the table.
        for (int n = 2; !ids.insert(id).second; ++n)
            id = operation_id(route) + "_" + std::to_string(n);
        op["operationId"] = id;

        bj::array parameters;
        // The template decides which path parameters appear and in what order. A placeholder
        // without a declaration is still documented, and a declared path parameter that the
        // template lacks is left out.
        const PathTemplate path_template(route.path);
        for (const std::string& name : path_template.parameter_names()) {
            auto declared =
                std::find_if(route.params.begin(), route.params.end(), [&](const ParamDecl& p) {
                    return p.location == ParamLocation::PATH && p.name == name;
                });
            // A copy in both cases, since the fallback for an undeclared placeholder is a
            // temporary with ParamDecl's default members.
            ParamDecl decl = declared != route.params.end()
                                 ? *declared
                                 : ParamDecl{.name = name, .location = ParamLocation::PATH};
            parameters.emplace_back(parameter_object(decl, schemas));
        }
        for (const ParamDecl& decl : route.params)
            if (decl.location == ParamLocation::QUERY)
                parameters.emplace_back(parameter_object(decl, schemas));
        // Taken before the array is moved away, because the answer is needed again below to decide
        // whether the route validates.
        const bool has_parameters = !parameters.empty();
        if (has_parameters) op["parameters"] = std::move(parameters);

        // A body record takes precedence over a raw body type. A raw body is described as binary
        // text and does not by itself make the route a validating one.
        if (route.body) {
            op["requestBody"] = bj::object{{"content", json_content(body_schema(route, schemas))},
                                           {"required", true}};
        } else if (!route.raw_body_type.empty()) {
            op["requestBody"] = bj::object{
                {"content", bj::object{{route.raw_body_type,
                                        bj::object{{"schema", bj::object{{"type", "string"},
                                                                         {"format", "binary"}}}}}}},
                {"required", true}};
        }

        bj::object responses;
        bj::object ok{{"description", route.response.description}};
        // A 204 answer carries no body, so it gets no content, and response_schema is not called
        // to register a record for it.
        if (route.status != 204)
            ok["content"] =
                bj::object{{route.response.content_type,
                            bj::object{{"schema", response_schema(route.response, schemas)}}}};
        responses[std::to_string(route.status)] = std::move(ok);
        // The local flag decides whether this route gets a validation answer; `validates` gathers
        // the flags of all included routes and decides whether the document needs the schemas for
        // it.
        const bool route_validates = has_parameters || route.body;
        validates = validates || route_validates;
        add_refusals(route, route_validates, responses);
        op["responses"] = std::move(responses);

        // Routes with the same path share one item with a member per method, so GET and POST on
        // "/nodes" become "get" and "post" under it. The lookup creates a null value on first use,
        // which as_object() would reject, hence the check.
        auto& path_item = paths[route.path];
        if (!path_item.is_object()) path_item = bj::object{};
        path_item.as_object()[lower(route.method)] = std::move(op);
    }
    if (validates) add_validation_schemas(schemas);
    add_error_schemas(schemas);

    // Built in steps because the description is optional, and the object keeps its members in the
    // order of insertion.
    bj::object info_obj{{"title", info.title}};
    if (!info.description.empty()) info_obj["description"] = info.description;
    info_obj["version"] = info.version;
    // The document is served by the service it describes: its operations lie below the same
    // origin.
    bj::object doc{{"openapi", "3.1.0"},
                   {"info", std::move(info_obj)},
                   {"servers", bj::array{bj::object{{"url", "/"}}}},
                   {"tags", tag_list(info, routes)},
                   {"paths", std::move(paths)}};
    if (!schemas.empty()) doc["components"] = bj::object{{"schemas", std::move(schemas)}};
    return doc;
}

}  // namespace ombrel::http
