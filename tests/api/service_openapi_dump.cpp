// Writes the OpenAPI document of the whole service (every route group, the built-in node types'
// extension routes) to the file named on the command line, for the validator test.
#include <fstream>
#include <iostream>

#include "platform/json/text.hpp"
#include "tulmex_ombrel/api/main.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <output.json>\n";
        return 2;
    }
    auto app = ombrel::api::create_app();
    std::ofstream out(argv[1]);
    out << ombrel::json::write(app->openapi());
    return out ? 0 : 1;
}
