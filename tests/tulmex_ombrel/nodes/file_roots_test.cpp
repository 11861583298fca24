// Which files nodes may read: the roots against escapes by links, by "..", by a look-alike
// directory name, and the service's own process files; the data folders added to the setting.
#include "tulmex_ombrel/nodes/file_roots.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/support/error.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "tulmex_ombrel/nodes/data_folders.hpp"

namespace ombrel::nodes {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using ombrel::testing::ScopedEnv;
using ombrel::testing::TempDir;
using ombrel::testing::WorkingDirectory;

// base/root holds the readable files; base/outside and base/root2 lie beside it.
class FileRootsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root / "sub");
        fs::create_directories(base.path() / "outside");
        fs::create_directories(base.path() / "root2");
        base.write("root/pool.csv", "x\n1\n");
        base.write("root/sub/deep.csv", "x\n1\n");
        base.write("outside/secret.csv", "key\n1\n");
        base.write("root2/pool.csv", "x\n1\n");
        fs::create_symlink(base.path() / "outside" / "secret.csv", root / "link.csv");
        fs::create_directory_symlink(base.path() / "outside", root / "outdir");
        fs::create_symlink(root / "pool.csv", root / "inlink.csv");
        fs::create_directory_symlink(root, base.path() / "rootlink");
    }

    TempDir base;
    const fs::path root = base.path() / "root";
};

TEST_F(FileRootsTest, FilesResolveInsideOrAreRefused) {
    const FileRoots roots({root});
    const fs::path b = base.path();
    struct Case {
        fs::path file;
        std::optional<fs::path> inside;  // nullopt: outside
    } cases[] = {
        {root / "pool.csv", root / "pool.csv"},
        {root / "sub" / "deep.csv", root / "sub" / "deep.csv"},
        {root / "missing.csv", root / "missing.csv"},  // the read then says it is not there
        {root / "inlink.csv", root / "pool.csv"},      // a link that stays inside
        {b / "rootlink" / "pool.csv", root / "pool.csv"},
        {root / "link.csv", std::nullopt},
        {root / "outdir" / "secret.csv", std::nullopt},
        {root / ".." / "outside" / "secret.csv", std::nullopt},
        {root / "sub" / ".." / ".." / "outside" / "secret.csv", std::nullopt},
        {root / "missing" / ".." / ".." / "outside" / "secret.csv", std::nullopt},
        {b / "root2" / "pool.csv", std::nullopt},  // shares the root's name as a prefix
        {b / "outside" / "secret.csv", std::nullopt},
        {"/proc/self/environ", std::nullopt},
        {root.string() + "/pool.csv\0/x"s, std::nullopt},  // the system would stop at the NUL
        {"/etc/passwd", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(roots.find(c.file), c.inside) << c.file;
}

TEST_F(FileRootsTest, RelativeFilesAndRootsAreTakenAgainstTheWorkingDirectory) {
    WorkingDirectory cwd(base.path());
    EXPECT_EQ(FileRoots({"root"}).roots(), (std::vector<fs::path>{root}));
    EXPECT_EQ(FileRoots({"root"}).find("root/pool.csv"), root / "pool.csv");
    EXPECT_EQ(FileRoots({"root/"}).find("root/pool.csv"), root / "pool.csv");
    EXPECT_EQ(FileRoots({"rootlink"}).find("root/pool.csv"), root / "pool.csv");
    EXPECT_EQ(FileRoots({"root"}).find("root2/pool.csv"), std::nullopt);
}

TEST_F(FileRootsTest, TheSettingListsRootsAndDefaultsToTheWorkingDirectory) {
    WorkingDirectory cwd(root);
    ScopedEnv data_dir(DataFolders::VARIABLE, std::nullopt);
    const fs::path outside = base.path() / "outside";
    // The samples lie in the source tree, outside every root here, and are always added.
    const fs::path samples = fs::weakly_canonical(DataFolders::from_environment().samples_dir);
    struct Case {
        std::optional<std::string> value;  // nullopt: unset
        std::vector<fs::path> roots;
    } cases[] = {
        // The default data folder, root/data, lies under the working directory already.
        {std::nullopt, {root, samples}},
        {"", {root, samples}},
        {" : ", {root, samples}},
        {outside.string(), {outside, root / "data", samples}},
        {" " + outside.string() + " :sub", {outside, root / "sub", root / "data", samples}},
    };
    for (const Case& c : cases) {
        ScopedEnv env(FileRoots::VARIABLE, c.value);
        EXPECT_EQ(FileRoots::from_environment().roots(), c.roots) << c.value.value_or("(unset)");
    }
    // Asking for the whole machine is possible, but only by asking.
    EXPECT_EQ(FileRoots::from_text("/").find("/proc/self/environ"),
              fs::canonical("/proc/self/environ"));
}

TEST_F(FileRootsTest, AConfiguredDataFolderIsReadableOutsideTheRoots) {
    const fs::path data = base.path() / "outside" / "uploads";
    ScopedEnv roots_setting(FileRoots::VARIABLE, root.string());
    ScopedEnv data_setting(DataFolders::VARIABLE, data.string() + "/");
    const FileRoots roots = FileRoots::from_environment();
    EXPECT_EQ(roots.find(data / "pool.csv"), data / "pool.csv");
    EXPECT_EQ(roots.find(root / "pool.csv"), root / "pool.csv");
    // Only the data folder itself, not its neighbours.
    EXPECT_EQ(roots.find(base.path() / "outside" / "secret.csv"), std::nullopt);
    EXPECT_EQ(roots.find(data / ".." / "secret.csv"), std::nullopt);
    EXPECT_EQ(DataFolders::from_environment().data_dir, data);
}

TEST_F(FileRootsTest, CheckNamesTheFileAndTheSetting) {
    const FileRoots roots({root});
    EXPECT_EQ(roots.check(root / "inlink.csv"), root / "pool.csv");
    const fs::path link = root / "link.csv";
    try {
        roots.check(link);
        FAIL() << "accepted";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "File '" + link.string() +
                                             "' is outside the allowed file roots "
                                             "(OMBREL_FILE_ROOTS)");
    }
}

}  // namespace
}  // namespace ombrel::nodes
