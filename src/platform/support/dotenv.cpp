// The .env reader: lines, quoting, escapes and variable expansion.
#include "platform/support/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unordered_map>

namespace ombrel::support {
namespace {

// Line feeds are left out on purpose: skipping blanks must never carry the parser onto the next
// line.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}
// Keys may hold dots and dashes, but names inside ${...} may not, so ${my.key} is left as written
// even when my.key is defined.
bool is_key_char(char c) {
    return is_name_char(c) || c == '.' || c == '-';
}

// A single forward pass over the text with pos_ as the shared cursor. run() takes one binding at a
// time, the read_ methods consume its value, and each finished value goes into file_values_, where
// expansions on later lines can find it.
class Parser {
  public:
    Parser(std::string_view text, const EnvLookup& env) : owned_(normalise(text)), env_(env) {
        // text_ views owned_, so a Parser must not be copied or moved once built.
        text_ = owned_;
    }

    DotenvFile run() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // byte-order mark
        while (pos_ < text_.size()) {
            int line = line_at(pos_);
            // A malformed binding is dropped up to the end of the line where reading stopped:
            // the opening line for an unterminated quote, the closing line for junk after one.
            if (!parse_line()) {
                result_.skipped_lines.push_back(line);
                skip_to_next_line();
            }
        }
        return std::move(result_);
    }

  private:
    // The end of the text reads as a line feed, so a last line without a line break needs no
    // special case.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\n'; }
    bool at_line_end() const { return pos_ >= text_.size() || text_[pos_] == '\n'; }
    int line_at(std::size_t pos) {
        // Positions of binding starts only grow, so counting resumes where it stopped.
        for (; counted_ < pos; ++counted_)
            if (text_[counted_] == '\n') ++line_;
        return line_;
    }
    void skip_blanks() {
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    }
    void skip_to_next_line() {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
        if (pos_ < text_.size()) ++pos_;
    }

    // One binding, blank line or comment, including its line break. False when malformed.
    bool parse_line() {
        skip_blanks();
        if (at_line_end() || peek() == '#') {
            skip_to_next_line();
            return true;
        }
        // The blank after the word is required, so "exported=1" and "export=1" are still ordinary
        // assignments.
        if (text_.compare(pos_, 6, "export") == 0 && pos_ + 6 < text_.size() &&
            is_blank(text_[pos_ + 6])) {
            pos_ += 6;
            skip_blanks();
        }
        std::size_t key_start = pos_;
        if (!is_name_start(peek())) return false;
        while (pos_ < text_.size() && is_key_char(text_[pos_])) ++pos_;
        std::string key(text_.substr(key_start, pos_ - key_start));
        skip_blanks();
        if (peek() != '=') return false;
        ++pos_;
        // Stops at the line end, so "KEY=" yields an empty value and does not take the next line
        // as its value.
        skip_blanks();

        std::string value;
        char quote = peek();
        if (quote == '\'' || quote == '"') {
            auto quoted = quote == '\'' ? read_single_quoted() : read_double_quoted();
            // Both readers leave pos_ on the opening quote when no closing one exists, so only
            // that line is dropped and the lines after it are parsed as bindings of their own.
            if (!quoted) return false;
            value = std::move(*quoted);
            skip_blanks();
            if (peek() == '#') {
                while (!at_line_end()) ++pos_;
            }
            if (!at_line_end()) return false;
        } else {
            value = read_unquoted();
        }
        skip_to_next_line();
        // Must come before the push below, which moves key and value away. The map keeps the
        // latest value of a key, while entries keeps each assignment.
        file_values_[key] = value;
        result_.entries.push_back({std::move(key), std::move(value)});
        return true;
    }

    std::optional<std::string> read_single_quoted() {
        std::size_t start = pos_ + 1;
        std::size_t end = text_.find('\'', start);
        if (end == std::string_view::npos) return std::nullopt;
        pos_ = end + 1;
        return std::string(text_.substr(start, end - start));
    }

    std::optional<std::string> read_double_quoted() {
        std::size_t quote_pos = pos_++;
        std::string out;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            // A backslash that is the last character of the text has nothing to escape and is
            // copied like any other character.
            if (c == '\\' && pos_ + 1 < text_.size()) {
                char e = text_[pos_ + 1];
                const char* mapped = nullptr;
                switch (e) {
                    case 'n':
                        mapped = "\n";
                        break;
                    case 't':
                        mapped = "\t";
                        break;
                    case 'r':
                        mapped = "\r";
                        break;
                    case 'a':
                        mapped = "\a";
                        break;
                    case 'b':
                        mapped = "\b";
                        break;
                    case 'f':
                        mapped = "\f";
                        break;
                    case 'v':
                        mapped = "\v";
                        break;
                    case '"':
                        mapped = "\"";
                        break;
                    case '\'':
                        mapped = "'";
                        break;
                    case '\\':
                        mapped = "\\";
                        break;
                    case '$':
                        mapped = "$";
                        break;  // a literal dollar, never expanded
                    default:
                        break;
                }
                if (mapped) {
                    out += mapped;
                    pos_ += 2;
                    continue;
                }
                // Only the backslash is consumed here; the character after it goes through the
                // loop as usual, so \q stays \q.
                out += c;  // unknown escapes are kept as written
                ++pos_;
                continue;
            }
            // expand_at advances pos_ itself. Its output is not scanned again, so a "${" or a
            // quote inside a variable's value is plain text. On failure nothing has moved and the
            // dollar is copied.
            if (c == '$' && expand_at(text_, pos_, out)) continue;
            out += c;
            ++pos_;
        }
        pos_ = quote_pos;
        return std::nullopt;
    }

    // The comment is cut and the blanks trimmed before expansion, so a '#' or trailing blank that
    // comes from a variable's value survives.
    std::string read_unquoted() {
        std::size_t start = pos_;
        while (!at_line_end()) ++pos_;
        std::string_view raw = text_.substr(start, pos_ - start);
        // A '#' after a blank starts a comment; one inside a word (a#b) is part of the value.
        // The blanks after '=' were skipped already, so a leading '#' also had one before it
        // unless the value followed '=' directly.
        bool blank_before = start > 0 && is_blank(text_[start - 1]);
        // For "a#b  # note" the '#' at 1 follows 'b''s neighbour 'a' and stays, the one at 5
        // follows a blank and cuts, and trimming leaves "a#b". At index 0, "KEY= #x" gives an
        // empty value and "KEY=#x" gives "#x".
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '#' && (i == 0 ? blank_before : is_blank(raw[i - 1]))) {
                raw = raw.substr(0, i);
                break;
            }
        }
        while (!raw.empty() && is_blank(raw.back())) raw.remove_suffix(1);
        std::string out;
        for (std::size_t i = 0; i < raw.size();) {
            if (raw[i] == '$' && expand_at(raw, i, out)) continue;
            out += raw[i++];
        }
        return out;
    }

    // Expands ${NAME} or ${NAME:-default} at s[i]; on success appends and moves i past it.
    bool expand_at(std::string_view s, std::size_t& i, std::string& out) {
        // A bare $NAME is not expanded. Each return of false comes before i or out is changed,
        // which the callers rely on to copy the dollar literally.
        if (i + 1 >= s.size() || s[i + 1] != '{') return false;
        std::size_t j = i + 2;
        if (j >= s.size() || !is_name_start(s[j])) return false;
        while (j < s.size() && is_name_char(s[j])) ++j;
        // For "${HOST:-local}/x" with i at 0, the name is characters 2 to 5, j stops at 6, the
        // default is 8 to 12, the brace is at 13, and i ends at 14.
        std::string name(s.substr(i + 2, j - i - 2));
        std::optional<std::string_view> fallback;
        if (s.compare(j, 2, ":-") == 0) {
            std::size_t close = s.find('}', j + 2);
            if (close == std::string_view::npos ||
                s.substr(j + 2, close - j - 2).find('\n') != std::string_view::npos)
                return false;
            // The default runs to the first closing brace and is used as written, without
            // expansion of its own.
            fallback = s.substr(j + 2, close - j - 2);
            j = close;
        }
        if (j >= s.size() || s[j] != '}') return false;
        // A variable set to empty in the environment still hides the file's value; only a default
        // replaces an empty one. The file map holds just the bindings above this point, so a
        // reference to a later line finds nothing there.
        std::optional<std::string> value = env_(name);
        if (!value) {
            auto it = file_values_.find(name);
            if (it != file_values_.end()) value = it->second;
        }
        if (fallback && (!value || value->empty())) value = std::string(*fallback);
        if (value) out += *value;
        i = j + 1;
        return true;
    }

    // Files written on Windows end lines with CR LF; reading them as LF keeps the rules simple.
    static std::string normalise(std::string_view text) {
        std::string out;
        out.reserve(text.size());
        // A carriage return without a line feed after it is kept. No line feed is removed, so line
        // numbers match the original text.
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
        return out;
    }

    std::string owned_;
    std::string_view text_;
    // Held by reference, so the lookup must outlive the Parser; parse_dotenv uses it within a
    // single expression.
    const EnvLookup& env_;
    std::size_t pos_ = 0;
    std::size_t counted_ = 0;
    int line_ = 1;
    std::unordered_map<std::string, std::string> file_values_;
    DotenvFile result_;
};

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
    // The text is copied at once because a later change to the environment may invalidate the
    // pointer.
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

DotenvFile parse_dotenv(std::string_view text, const EnvLookup& env) {
    return Parser(text, env).run();
}

std::optional<DotenvFile> read_dotenv_file(const std::filesystem::path& path,
                                           const EnvLookup& env) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses keep this from being read as a function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return parse_dotenv(text, env);
}

std::vector<std::string> apply_dotenv(const DotenvFile& file) {
    // Decided up front, so a key assigned twice in the file takes its last value while a
    // variable that the process had before is never touched.
    std::unordered_map<std::string, const std::string*> last;
    // The map has no order, so first-assignment order is kept here: A=1, B=2, A=3 sets A to 3,
    // then B to 2.
    std::vector<std::string> order;
    for (const auto& e : file.entries) {
        // A variable that exists but is empty counts as set and is left alone.
        if (std::getenv(e.key.c_str())) continue;
        if (!last.count(e.key)) order.push_back(e.key);
        // Points into file.entries, which does not change during this call.
        last[e.key] = &e.value;
    }
    std::vector<std::string> set;
    for (const auto& key : order) {
        if (::setenv(key.c_str(), last[key]->c_str(), 1) == 0) set.push_back(key);
    }
    return set;
}

// Malformed lines do not affect the result, and the names that were set are not reported.
bool load_dotenv(const std::filesystem::path& path) {
    auto file = read_dotenv_file(path);
    if (!file) return false;
    apply_dotenv(*file);
    return true;
}

}  // namespace ombrel::support
