// Writes the sample application's OpenAPI document to the file named on the command line, for
// the validator test.
#include <fstream>
#include <iostream>

#include "platform/json/text.hpp"
#include "sample_app.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <output.json>\n";
        return 2;
    }
    auto app = ombrel::http::sample::make_app(std::make_shared<ombrel::http::sample::Probe>());
    std::ofstream(argv[1]) << ombrel::json::write(app->openapi());
    return 0;
}
