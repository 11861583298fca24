#pragma once
// Lists of directories in one setting, as PATH writes them.
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::support {

// The pieces of a ':'-separated list: blanks around each trimmed, empty pieces dropped (an empty
// piece standing for the working directory would widen a setting by a typing slip).
std::vector<std::string> split_path_list(std::string_view value);

}  // namespace ombrel::support
