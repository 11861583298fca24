/*
 * Runs split_path_list over a table of colon-separated strings and compares the pieces, in order,
 * with the expected lists; a mismatch prints the input.
 */
#include "platform/support/path_list.hpp"

#include <gtest/gtest.h>

namespace ombrel::support {
namespace {

TEST(SplitPathList, TrimsAndDropsEmptyPieces) {
    struct Case {
        const char* value;
        std::vector<std::string> roots;
    } cases[] = {
        {"/a : :/b", {"/a", "/b"}}, {" /a\t:/b/ ", {"/a", "/b/"}}, {" ", {}}, {"::", {}},
        {"/only", {"/only"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_path_list(c.value), c.roots) << c.value;
}

}  // namespace
}  // namespace ombrel::support
