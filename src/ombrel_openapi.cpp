// ombrel_openapi: the service's OpenAPI document as the running service serves it (every route
// group, the built-in node types' extension routes), without serving. The front end's build
// generates its API types from it, so a changed answer breaks that build rather than the page.
//
//   ombrel_openapi              the document on the standard output
//   ombrel_openapi FILE         written to FILE, left untouched when it already holds it, so a
//                               build step that depends on FILE does not run again for nothing
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/json/text.hpp"
#include "tulmex_ombrel/api/main.hpp"

namespace {

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "usage: " << argv[0] << " [output.json]\n";
        return 2;
    }
    auto app = ombrel::api::create_app();
    const std::string document = ombrel::json::write(app->openapi());
    if (argc == 1) {
        std::cout << document << "\n";
        return std::cout ? 0 : 1;
    }
    const std::filesystem::path path = argv[1];
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && file_text(path) == document) return 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << document;
    out.close();
    if (!out) {
        std::cerr << argv[0] << ": cannot write " << path.string() << "\n";
        return 1;
    }
    return 0;
}
