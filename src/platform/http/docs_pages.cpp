// The HTML of the two documentation pages.
#include "platform/http/docs_pages.hpp"

#include <fmt/format.h>

#include "platform/support/install_layout.hpp"

namespace ombrel::http {

namespace {

// Titles come from the application's own record, but escape them anyway: they land in HTML.
std::string html_escape(std::string_view text) {
    // One pass over the input, so the ampersands written here are not escaped again: "a<b" gives
    // "a&lt;b", and an input of "&lt;" gives "&amp;lt;". Bytes outside ASCII are copied unchanged,
    // which keeps UTF-8 text whole.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string swagger_ui_page(std::string_view title, std::string_view openapi_url) {
    // The fields are numbered because the assets prefix is used several times. Braces meant for
    // the script are doubled, since fmt reads a single one as the start or end of a field. The
    // bundle must load before the inline script, which calls the SwaggerUIBundle it defines.
    return fmt::format(R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link type="text/css" rel="stylesheet" href="{0}/swagger-ui.css">
<link rel="shortcut icon" href="{0}/favicon-32x32.png">
<title>{1} - Swagger UI</title>
</head>
<body>
<div id="swagger-ui"></div>
<script src="{0}/swagger-ui-bundle.js"></script>
<script>
window.ui = SwaggerUIBundle({{
    url: "{2}",
    dom_id: "#swagger-ui",
    layout: "BaseLayout",
    deepLinking: true,
    showExtensions: true,
    showCommonExtensions: true,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIBundle.SwaggerUIStandalonePreset],
}});
</script>
</body>
</html>
)",
                       DOCS_ASSETS_PREFIX, html_escape(title), html_escape(openapi_url));
}

std::string redoc_page(std::string_view title, std::string_view openapi_url) {
    // The style rule needs doubled braces here as well. The redoc element stands before the
    // script, which looks for it and reads the document's address from spec-url.
    return fmt::format(R"(<!DOCTYPE html>
<html>
<head>
<title>{1} - ReDoc</title>
<meta charset="utf-8"/>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>body {{ margin: 0; padding: 0; }}</style>
</head>
<body>
<noscript>ReDoc requires Javascript to function. Please enable it to browse the documentation.</noscript>
<redoc spec-url="{2}"></redoc>
<script src="{0}/redoc.standalone.js"></script>
</body>
</html>
)",
                       DOCS_ASSETS_PREFIX, html_escape(title), html_escape(openapi_url));
}

std::filesystem::path default_docs_assets_dir() {
    // With an error code, a path that cannot be examined counts as no directory instead of
    // throwing.
    std::error_code ec;
    auto beside = support::installed_data_directory() / "docs";
    if (std::filesystem::is_directory(beside, ec)) return beside;
#ifdef OMBREL_DOCS_ASSETS_DIR
    // A path fixed at build time and returned without a check that it exists.
    return OMBREL_DOCS_ASSETS_DIR;
#else
    // An empty path tells the caller that no assets directory was found.
    return {};
#endif
}

}  // namespace ombrel::http
