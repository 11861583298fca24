// The .env reader on arbitrary text: it never throws, skips only lines that exist, in order, and
// yields only keys that the format allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/support/dotenv.hpp"

namespace {

// A fixed environment: expansion must not depend on the machine the fuzzer runs on.
std::optional<std::string> fixed_env(const std::string& name) {
    if (name == "HOME") return std::string("/home/fuzz");
    if (name == "EMPTY") return std::string();
    return std::nullopt;
}

bool is_key(std::string_view key) {
    auto name_start = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    auto key_char = [&](char c) {
        return name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
    };
    if (key.empty() || !name_start(key.front())) return false;
    for (char c : key)
        if (!key_char(c)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = ombrel::support::parse_dotenv(text, fixed_env);

    int lines = 1;
    for (char c : text) lines += c == '\n';
    int previous = 0;
    for (int line : file.skipped_lines) {
        if (line <= previous || line > lines) std::abort();
        previous = line;
    }
    for (const auto& entry : file.entries)
        if (!is_key(entry.key)) std::abort();
    return 0;
}
