// Splitting and joining colon-separated lists of directories.
#include "platform/support/path_list.hpp"

namespace ombrel::support {

// Walks the text once through views, copying only the trimmed pieces that survive, in their
// original order and with duplicates kept.
std::vector<std::string> split_path_list(std::string_view value) {
    static constexpr std::string_view blanks = " \t\n\r\f\v";
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(':', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view piece = value.substr(start, end - start);
        const std::size_t first = piece.find_first_not_of(blanks);
        if (first != std::string_view::npos) {
            const std::size_t last = piece.find_last_not_of(blanks);
            out.emplace_back(piece.substr(first, last - first + 1));
        }
        // At the last piece end is value.size(), so this passes it and stops the loop: for "/a:
        // /b" start goes 0, 3, 7.
        start = end + 1;
    }
    return out;
}

}  // namespace ombrel::support
