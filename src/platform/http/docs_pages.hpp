#pragma once
// The two documentation pages. Their scripts and styles are served by the application itself
// from the docs assets directory, so the pages work without internet access.
#include <filesystem>
#include <string>
#include <string_view>

namespace ombrel::http {

// Where the application serves the assets.
inline constexpr std::string_view DOCS_ASSETS_PREFIX = "/docs-assets";

// The interactive page (Swagger UI) loading `openapi_url`.
std::string swagger_ui_page(std::string_view title, std::string_view openapi_url);
// The reference page (ReDoc) loading `openapi_url`.
std::string redoc_page(std::string_view title, std::string_view openapi_url);

// share/ombrel/docs beside the executable's directory when it exists (install and build trees),
// else the build tree's copy.
std::filesystem::path default_docs_assets_dir();

}  // namespace ombrel::http
