#pragma once
// Reader for configuration files in .env format.
//
//   # comment                      blank lines and comment lines are ignored
//   KEY=value  # note              unquoted: trimmed, an inline " #" starts a comment
//   export KEY=value               the shell's export prefix is accepted
//   KEY='literal ${NOT} \n'        single quotes: taken as written, may span lines
//   KEY="a\tb ${HOME} \"q\""       double quotes: escapes and expansion, may span lines
//   KEY=${OTHER:-fallback}/x       ${VAR} and ${VAR:-default} in unquoted and double-quoted values
//
// ${VAR} takes the process environment first, then values defined earlier in the file; an
// unknown variable expands to the empty text. ${VAR:-default} gives the default when VAR is unset
// or empty. A line that does not parse (no '=', a bad name, an unterminated quote, text after a
// closing quote) is skipped and reading goes on with the next line.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::support {

struct DotenvEntry {
    std::string key;
    std::string value;

    bool operator==(const DotenvEntry&) const = default;
};

struct DotenvFile {
    // Assignments in file order; a key assigned twice appears twice.
    std::vector<DotenvEntry> entries;
    // 1-based numbers of the lines that were skipped as malformed.
    std::vector<int> skipped_lines;
};

// Looks a variable up in "the environment"; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment (getenv).
std::optional<std::string> process_env(const std::string& name);

// Parses .env text. `env` stands for the process environment during expansion, so tests can
// parse without touching the real one.
DotenvFile parse_dotenv(std::string_view text, const EnvLookup& env = process_env);

// Reads and parses a file; nothing when the file cannot be opened.
std::optional<DotenvFile> read_dotenv_file(const std::filesystem::path& path,
                                           const EnvLookup& env = process_env);

// Sets each entry's variable in the process environment unless it was already set before this
// call (a later assignment of the same key in the file wins over an earlier one). Returns the
// names that were set, in first-assignment order.
std::vector<std::string> apply_dotenv(const DotenvFile& file);

// read_dotenv_file + apply_dotenv; false when the file cannot be opened.
bool load_dotenv(const std::filesystem::path& path);

}  // namespace ombrel::support
