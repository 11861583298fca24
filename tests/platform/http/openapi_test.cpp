// The generated OpenAPI document and the documentation pages that load it.
#include "platform/http/openapi.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/error.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/docs_pages.hpp"
#include "sample_app.hpp"
#include "test_server.hpp"

namespace ombrel::http {
namespace {

namespace bj = boost::json;

// The places in `text` where a browser would load an absolute URL (http:, https: or //): the
// value of a src, srcset or poster attribute or property, a CSS url() or @import, and with
// `with_href` an href (a page's <link>; in scripts an href is a link to follow, not a load).
std::vector<std::string> remote_loads(std::string_view text, bool with_href) {
    // Characters that can belong to a longer name. The hyphen keeps "data-src" from being read as
    // "src", while "$" and "_" occur in script names.
    const auto identifier = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '-';
    };
    // May return text.size() when only blanks are left, so callers check the bound before they
    // index.
    const auto skip_blanks = [&](std::size_t i) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        return i;
    };
    struct Key {
        std::string_view word;
        bool assigned;  // followed by ':' or '='
    };
    // "src" also matches the start of "srcset", but there the next character is "s", not ":" or
    // "=", so that hit is dropped and only the "srcset" key reports it.
    std::vector<Key> keys = {
        {"src", true}, {"srcset", true}, {"poster", true}, {"url(", false}, {"@import", false}};
    if (with_href) keys.push_back({"href", true});
    // A hit is kept as an excerpt running from the key to 60 characters past the start of its
    // value, or to the end of the text. A failed comparison then shows what was found and roughly
    // where.
    std::vector<std::string> found;
    for (const Key& key : keys) {
        for (std::size_t at = text.find(key.word); at != std::string_view::npos;
             at = text.find(key.word, at + 1)) {
            // Skips a key that is only the tail of a longer name, such as "src" in "xsrc".
            if (at > 0 && identifier(text[at - 1])) continue;
            std::size_t i = skip_blanks(at + key.word.size());
            if (key.assigned) {
                // Without a sign of assignment the word is plain text or another name, as in a
                // sentence that mentions "src".
                if (i >= text.size() || (text[i] != ':' && text[i] != '=')) continue;
                i = skip_blanks(i + 1);
            } else if (key.word == "@import" && text.substr(i).starts_with("url(")) {
                i = skip_blanks(i + 4);
            }
            // The quote is optional, since CSS url() and HTML attributes may go without one. The
            // backtick covers template strings in scripts.
            if (i < text.size() && (text[i] == '"' || text[i] == '\'' || text[i] == '`'))
                i = skip_blanks(i + 1);
            const std::string_view value = text.substr(i);
            // Two slashes at the start mean another host under the page's own scheme, so
            // "//b/y.svg" counts while "/local" does not.
            if (value.starts_with("http://") || value.starts_with("https://") ||
                value.starts_with("//"))
                found.emplace_back(
                    text.substr(at, std::min<std::size_t>(i - at + 60, text.size() - at)));
        }
    }
    return found;
}

// Gives each test a fresh sample application and its document. app must be declared before doc,
// because members are initialised in that order and doc is obtained from app.
class OpenApi : public ::testing::Test {
  protected:
    std::unique_ptr<Application> app = sample::make_app(std::make_shared<sample::Probe>());
    const bj::object& doc = app->openapi();
    // at() throws on a missing key, so a route absent from the document fails the test right
    // there. Paths are looked up as plain keys, so their slashes and braces need no escaping.
    const bj::value& op(std::string_view path, std::string_view method) {
        return doc.at("paths").at(path).at(method);
    }
};

// Comparing serialized text also fixes the order of the members, which a comparison of JSON
// objects would ignore.
TEST_F(OpenApi, InfoAndPathsComeFromTheDeclarations) {
    EXPECT_EQ(doc.at("openapi"), "3.1.0");
    EXPECT_EQ(
        bj::serialize(doc.at("info")),
        R"({"title":"Sample API","description":"An application for the HTTP layer's tests","version":"1.0.0"})");
    const auto& paths = doc.at("paths").as_object();
    // The documentation's own routes are not part of it.
    EXPECT_FALSE(paths.contains("/openapi.json"));
    EXPECT_FALSE(paths.contains("/docs"));
    EXPECT_TRUE(paths.contains("/items/{item_id}/sizes/{size}"));
    EXPECT_EQ(paths.at("/items/{item_id}").as_object().size(), 2u);  // get and delete
}

// The operation id joins the operation name, the path with its slashes turned into underscores,
// and the method: "list_items", "_items_" and "get" give "list_items_items__get". The summary is
// made from the same name, as title-cased words.
TEST_F(OpenApi, OperationsCarryNamesTagsAndParameters) {
    const auto& list = op("/items/", "get");
    EXPECT_EQ(list.at("operationId"), "list_items_items__get");
    EXPECT_EQ(list.at("summary"), "List Items");
    EXPECT_EQ(list.at("description"), "Lists items, echoing the parameters it received.");
    EXPECT_EQ(bj::serialize(list.at("tags")), R"(["Items"])");
    const auto& params = list.at("parameters").as_array();
    // Must stop the test on failure, because the lines below index into the array.
    ASSERT_EQ(params.size(), 6u);
    // The enumeration is referred to as a shared component, and the parameter's own title stands
    // beside the reference.
    EXPECT_EQ(
        bj::serialize(params[0]),
        R"({"name":"group","in":"query","required":false,"schema":{"$ref":"#/components/schemas/ItemGroup","title":"Group"},"description":"Only this group"})");
    EXPECT_EQ(bj::serialize(params[2].at("schema")),
              R"({"type":"array","items":{"type":"string"},"title":"Tags"})");
    // The default appears in the schema, so a reader sees that leaving out the limit means 10.
    EXPECT_EQ(bj::serialize(params[3].at("schema")),
              R"({"type":"integer","title":"Limit","default":10})");
    EXPECT_EQ(
        list.at("responses").at("422").at("content").at("application/json").at("schema").at("$ref"),
        "#/components/schemas/HTTPValidationError");

    // Path parameters are listed in the order of the path and are required, since the route cannot
    // match without them.
    const auto& size = op("/items/{item_id}/sizes/{size}", "get");
    EXPECT_EQ(
        bj::serialize(size.at("parameters")),
        R"([{"name":"item_id","in":"path","required":true,"schema":{"type":"string","title":"Item Id"}},)"
        R"({"name":"size","in":"path","required":true,"schema":{"type":"integer","title":"Size"}}])");

    // A route that validates nothing has no 422 answer.
    EXPECT_FALSE(op("/health", "get").at("responses").as_object().contains("422"));
    EXPECT_FALSE(op("/health", "get").as_object().contains("tags"));
}

// Covers the shapes an answer can take: a record under 201, no content at all under 204, because
// that status carries no body, and an event stream with its own media type.
TEST_F(OpenApi, BodiesAndAnswersReferToComponentSchemas) {
    const auto& create = op("/items/", "post");
    EXPECT_EQ(
        bj::serialize(create.at("requestBody")),
        R"({"content":{"application/json":{"schema":{"$ref":"#/components/schemas/Item"}}},"required":true})");
    EXPECT_EQ(create.at("responses")
                  .at("201")
                  .at("content")
                  .at("application/json")
                  .at("schema")
                  .at("$ref"),
              "#/components/schemas/Item");
    EXPECT_FALSE(
        op("/items/{item_id}", "delete").at("responses").at("204").as_object().contains("content"));
    EXPECT_TRUE(op("/events/stream", "get")
                    .at("responses")
                    .at("200")
                    .at("content")
                    .as_object()
                    .contains("text/event-stream"));

    const auto& schemas = doc.at("components").at("schemas").as_object();
    // A reference is only text and would look right even with nothing behind it, so this checks
    // that the schemas are really in the document.
    for (const char* name : {"Item", "ItemGroup", "HTTPValidationError", "ValidationError"})
        EXPECT_TRUE(schemas.contains(name)) << name;
    EXPECT_EQ(schemas.at("Item").at("properties").at("name").at("description"), "Name of the item");
}

// Three routes share one operation name and path, and two of them the method as well. Each
// character of "/a-b/{x}" that is no letter or digit becomes an underscore, giving "_a_b__x_". The
// POST is told apart by its method, while the second GET would repeat an id already taken and gets
// the suffix "_2".
TEST(OpenApiIds, OperationIdsAreUnique) {
    Application app;
    auto handler = [](Request&) -> boost::asio::awaitable<Response> { co_return empty_response(); };
    app.add_route({.method = "GET", .path = "/a-b/{x}", .operation = "thing", .handler = handler});
    app.add_route({.method = "POST", .path = "/a-b/{x}", .operation = "thing", .handler = handler});
    app.add_route({.method = "GET", .path = "/a-b/{x}", .operation = "thing", .handler = handler});
    const auto& item = app.openapi().at("paths").at("/a-b/{x}");
    EXPECT_EQ(item.at("post").at("operationId"), "thing_a_b__x__post");
    // The third shadows the first in the path item; its id would have been made unique.
    EXPECT_EQ(item.at("get").at("operationId"), "thing_a_b__x__get_2");
}

// What a route's failure table says reaches the document: each status once, as a detail object;
// a text 422 of the handler's own beside the validation list; the plain-text 500 everywhere.
TEST(OpenApiFailures, EveryDeclaredStatusIsAnAnswer) {
    // Declares one tag with a description; the routes below also use "Other", which is not
    // declared here.
    Application app(AppInfo{.tags = {{"Things", "All about things"}}});
    auto handler = [](Request&) -> boost::asio::awaitable<Response> { co_return empty_response(); };
    // The table names 404 twice, maps one type to 422, leaves TypeError unmapped and sends the
    // rest to 400, so merging, combining and omitting can all be seen in one operation.
    app.add_route({.method = "GET",
                   .path = "/things/{id}",
                   .operation = "get_thing",
                   .operation_id = "things_get",
                   .tags = {"Things"},
                   .handler = handler,
                   .failures = {on<NotFound>(404), refusal(404), on<ValueError>(422),
                                unmapped<TypeError>(), on<std::exception>(400, "Bad: ")}});
    // Declares no failures and brings in the undeclared tag.
    app.add_route({.method = "GET",
                   .path = "/plain",
                   .operation = "plain",
                   .tags = {"Other"},
                   .handler = handler});
    // Same path with a 500 of its own, which must not displace the generic one.
    app.add_route({.method = "POST",
                   .path = "/plain",
                   .operation = "run_plain",
                   .tags = {"Other"},
                   .handler = handler,
                   .failures = {on<std::exception>(500, "Failed: ")}});
    const auto& doc = app.openapi();
    const auto& op = doc.at("paths").at("/things/{id}").at("get");
    EXPECT_EQ(op.at("operationId"), "things_get");
    const auto& answers = op.at("responses").as_object();
    std::vector<std::string> statuses;
    for (const auto& [status, answer] : answers) statuses.emplace_back(status);
    // The order counts: success first, then the statuses in table order with the second 404 folded
    // into the first, and the generic 500 last. The unmapped TypeError adds nothing.
    EXPECT_EQ(statuses, (std::vector<std::string>{"200", "404", "400", "422", "500"}));
    EXPECT_EQ(bj::serialize(answers.at("404").at("content")),
              R"({"application/json":{"schema":{"$ref":"#/components/schemas/HTTPError"}}})");
    EXPECT_EQ(answers.at("404").at("description"), "Not Found");
    // One status with two possible bodies needs oneOf: the validation list when the input is
    // malformed, the detail object when the handler fails with ValueError.
    EXPECT_EQ(
        bj::serialize(answers.at("422").at("content").at("application/json").at("schema")),
        R"({"oneOf":[{"$ref":"#/components/schemas/HTTPValidationError"},{"$ref":"#/components/schemas/HTTPError"}]})");
    EXPECT_EQ(bj::serialize(answers.at("500").at("content")),
              R"({"text/plain":{"schema":{"type":"string"}}})");
    // A 500 of the route's own is a detail object, beside the generic text.
    EXPECT_EQ(
        bj::serialize(
            doc.at("paths").at("/plain").at("post").at("responses").at("500").at("content")),
        R"({"application/json":{"schema":{"$ref":"#/components/schemas/HTTPError"}},"text/plain":{"schema":{"type":"string"}}})");
    EXPECT_TRUE(doc.at("components").at("schemas").as_object().contains("HTTPError"));
    // Listed tags first with their descriptions, then those only routes name.
    EXPECT_EQ(
        bj::serialize(doc.at("tags")),
        R"([{"name":"Things","description":"All about things"},{"name":"Other","description":"Operations added by plug-ins"}])");
}

// The first matching entry decides. TypeError would also match the std::exception entry, but the
// unmapped entry stands before it and ends the search, so reordering the table would change the
// result.
TEST(OpenApiFailures, TheTableAnswersInOrderAndLeavesCancellationAlone) {
    const FailureTable table = {unmapped<TypeError>(), on<NotFound>(404),
                                on<std::exception>(400, "Failed: ")};
    // Takes the base class, so the table has to recognise the error by its dynamic type. Zero
    // stands for no answer, which leaves the error to the caller.
    auto status_of = [&](const std::exception& e) {
        auto answer = answer_failure(table, e, Request{});
        return answer ? answer->status : 0;
    };
    EXPECT_EQ(status_of(NotFound("x")), 404);
    EXPECT_EQ(status_of(ValueError("x")), 400);
    // The entry's prefix goes before the exception's own message: "Failed: " and "x" give "Failed:
    // x".
    EXPECT_EQ(answer_failure(table, ValueError("x"), Request{})->body, R"({"detail":"Failed: x"})");
    EXPECT_EQ(status_of(TypeError("x")), 0);  // left to the generic 500
    // An HttpError already carries its status, so the catch-all entry must not turn this 409 into
    // a 400.
    EXPECT_EQ(status_of(HttpError(409, "own")), 0);
    // Asio reports cancelled work with this error. Answering it as a 400 would treat a stopped
    // request as a failed one.
    EXPECT_EQ(status_of(boost::system::system_error(boost::asio::error::operation_aborted)), 0);
}

// A body documented by variants: oneOf with a discriminator mapping each variant's one value to
// it; the body record itself then stays out of the document, and a variant without its one-value
// member stops the document from being built.
TEST(OpenApiBodies, VariantsAreToldApartByTheirDiscriminator) {
    // Makes an enumeration with a single value, so "circle" gives a type named circleKind. That
    // one value is what the discriminator mapping can be read from.
    auto kind = [](const char* value) {
        return record::enum_of(std::make_shared<const record::EnumType>(
            record::EnumType{.name = std::string(value) + "Kind", .values = {value}}));
    };
    // Builds circleBody or squareBody, alike except for the value that kind may hold.
    auto variant = [&](const char* value) {
        return record::RecordType::make(
            {.name = std::string(value) + "Body",
             .fields = {{.name = "kind", .type = kind(value)},
                        {.name = "size", .type = record::integer_t()}}});
    };
    // Here kind may be any string. It serves as the body type in the first application, and in the
    // second as a variant that cannot be told apart.
    auto loose = record::RecordType::make(
        {.name = "LooseBody", .fields = {{.name = "kind", .type = record::string_t()}}});
    auto handler = [](Request&) -> boost::asio::awaitable<Response> { co_return empty_response(); };
    Application app;
    app.add_route(
        {.method = "POST",
         .path = "/shapes",
         .operation = "add_shape",
         .body = loose,
         .body_doc = {.variants = {variant("circle"), variant("square")}, .discriminator = "kind"},
         .handler = handler});
    const auto& doc = app.openapi();
    // The mapping is derived from the variants: the only value of circleBody's kind is "circle",
    // so that word points to circleBody, and likewise for square.
    EXPECT_EQ(
        bj::serialize(doc.at("paths")
                          .at("/shapes")
                          .at("post")
                          .at("requestBody")
                          .at("content")
                          .at("application/json")
                          .at("schema")),
        R"({"oneOf":[{"$ref":"#/components/schemas/circleBody"},{"$ref":"#/components/schemas/squareBody"}],"discriminator":{"propertyName":"kind","mapping":{"circle":"#/components/schemas/circleBody","square":"#/components/schemas/squareBody"}}})");
    EXPECT_FALSE(doc.at("components").at("schemas").as_object().contains("LooseBody"));

    Application bad;
    bad.add_route({.method = "POST",
                   .path = "/shapes",
                   .operation = "add_shape",
                   .body = loose,
                   .body_doc = {.variants = {loose}, .discriminator = "kind"},
                   .handler = handler});
    // The error comes when the document is built, not from add_route, which accepts the
    // declaration.
    EXPECT_THROW(bad.openapi(), ValueError);
}

// Two different records may not share a name: the document would describe one of them wrongly.
TEST(OpenApiRecords, ASecondDifferentRecordUnderAUsedNameIsRefused) {
    // Returns a new record object on each call, so two calls with the same type give equal content
    // at different addresses. The test depends on that: records have to be compared by what they
    // contain.
    auto make = [](record::Type type) {
        return record::RecordType::make(
            {.name = "Thing", .fields = {{.name = "value", .type = std::move(type)}}});
    };
    Application app;
    auto handler = [](Request&) -> boost::asio::awaitable<Response> { co_return empty_response(); };
    app.add_route({.method = "POST",
                   .path = "/a",
                   .operation = "a",
                   .body = make(record::string_t()),
                   .handler = handler});
    app.add_route({.method = "POST",
                   .path = "/b",
                   .operation = "b",
                   .body = make(record::string_t()),
                   .handler = handler});
    EXPECT_NO_THROW(app.openapi());  // the same record made twice
    // Added after the document was built once, so the next call must take the new route into
    // account. Its value is an integer where the first two have a string, under the same name.
    app.add_route({.method = "POST",
                   .path = "/c",
                   .operation = "c",
                   .body = make(record::integer_t()),
                   .handler = handler});
    EXPECT_THROW(app.openapi(), ValueError);
}

// Checks the way from the page to its document over a real connection: each page must name
// /openapi.json and its own script, and those must be served too.
TEST_F(OpenApi, DocumentAndPagesAreServed) {
    testing::TestServer server(*app);
    auto client = server.client();
    auto r = client.get("/openapi.json");
    EXPECT_EQ(r.status, 200);
    // Object equality ignores member order, so this compares content and not the exact text.
    EXPECT_EQ(r.json(), bj::value(doc));

    r = client.get("/docs");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find(R"(url: "/openapi.json")"), std::string::npos);
    EXPECT_NE(r.body.find("/docs-assets/swagger-ui-bundle.js"), std::string::npos);
    r = client.get("/redoc");
    EXPECT_NE(r.body.find(R"(spec-url="/openapi.json")"), std::string::npos);
    EXPECT_NE(r.body.find("/docs-assets/redoc.standalone.js"), std::string::npos);

    // The assets are installed into the build tree with the library.
    for (const char* asset : {"/docs-assets/swagger-ui-bundle.js", "/docs-assets/swagger-ui.css",
                              "/docs-assets/redoc.standalone.js"}) {
        SCOPED_TRACE(asset);
        // HEAD is enough to learn that the file is there, without transferring a large bundle.
        r = client.request("HEAD", asset);
        EXPECT_EQ(r.status, 200);
    }
}

// Unpacks one gzip stream held in memory and throws if it is damaged or cut short, so a broken
// asset cannot pass as a shorter one.
std::string gunzip(std::string_view packed) {
    z_stream z{};
    // Adding 16 to the window bits tells zlib to expect a gzip header and trailer; without it
    // inflate would look for the zlib format and reject the data.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
    // The cast is needed because zlib may declare its input pointer without const; inflate only
    // reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char buffer[65536];
    int rc = Z_OK;
    // Each round offers the whole buffer and keeps what was filled: 100000 bytes come out as 65536
    // and then 34464. The end of the stream or an error ends the loop, and input that runs out
    // early ends it too, since inflate reports an error when it can make no progress.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    // Released before the result is judged, so the throw below does not leak the zlib state.
    inflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("not a whole gzip stream");
    return out;
}

// The build writes gzip forms of the scripts and styles beside them, and browsers that accept
// gzip get them: the same bytes, a fraction of the size.
TEST_F(OpenApi, DocumentationAssetsComePrecompressed) {
    testing::TestServer server(*app);
    auto client = server.client();
    for (const char* asset : {"/docs-assets/swagger-ui-bundle.js", "/docs-assets/swagger-ui.css",
                              "/docs-assets/redoc.standalone.js"}) {
        SCOPED_TRACE(asset);
        // The asset is fetched once without asking for an encoding and once the way a browser
        // asks, so the two answers can be compared.
        const auto plain = client.get(asset);
        const auto packed = client.get(asset, {{"Accept-Encoding", "gzip, deflate, br"}});
        ASSERT_EQ(plain.status, 200);
        ASSERT_EQ(packed.status, 200);
        EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
        // Without this header a cache could hand the packed form to a client that did not ask for
        // it.
        EXPECT_EQ(packed.header("Vary"), "Accept-Encoding");
        // The type stays that of the script or style itself; the packing is announced by
        // Content-Encoding alone.
        EXPECT_EQ(packed.header("Content-Type"), plain.header("Content-Type"));
        // Less than half the size rules out a file that is merely wrapped in gzip without being
        // compressed.
        EXPECT_LT(packed.body.size(), plain.body.size() / 2);
        EXPECT_EQ(gunzip(packed.body), plain.body);
    }
}

// The pages work without internet: neither they nor the assets they load fetch anything from
// another host (the ReDoc bundle's footer logo came from a CDN).
TEST_F(OpenApi, DocumentationPagesLoadNothingFromAnotherHost) {
    testing::TestServer server(*app);
    auto client = server.client();
    // The flag is passed on as with_href: in a page an href may belong to a stylesheet link that
    // is loaded, while the assets contain ordinary links that may lead elsewhere.
    const struct {
        const char* path;
        bool page;
    } cases[] = {
        {"/docs", true},
        {"/redoc", true},
        {"/docs-assets/swagger-ui-bundle.js", false},
        {"/docs-assets/swagger-ui.css", false},
        {"/docs-assets/redoc.standalone.js", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = client.get(c.path);
        ASSERT_EQ(r.status, 200);
        // Comparing with an empty list, not just testing for emptiness, prints the excerpts when
        // something is found.
        EXPECT_EQ(remote_loads(r.body, c.page), std::vector<std::string>{});
    }
    // The scanner itself finds each kind of remote load.
    const std::vector<std::string> loads = remote_loads(
        R"(<link href="https://a/x.css"> src:"//b/y.svg" url( 'http://c/z.png') @import "https://d/" srcset = `https://e/` xsrc:"https://no" src:"/local" href:"https://f/")",
        true);
    // Guards against a scanner that finds nothing and so lets the loop above pass. Six of the
    // eight addresses count: the two href values, the src with "//", the url(), the @import and
    // the srcset. "xsrc" is another name and "/local" stays on this host. Called with false, the
    // scan would drop both href values and find four.
    EXPECT_EQ(loads.size(), 6u);
}

}  // namespace
}  // namespace ombrel::http
