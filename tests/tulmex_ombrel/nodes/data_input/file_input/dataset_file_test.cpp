/*
 * Checks how a data-set file is located, how its format is chosen, how CSV and JSON content
 * becomes a data set, and what the errors say. The tests write small files into a temporary
 * directory and pass FileRoots naming the directories that may be read. Relative paths depend on
 * the working directory, so the tests that read by relative path also hold a WorkingDirectory.
 * Refusals are expected as ValueError with a text that names the file or the setting at fault.
 */
#include "tulmex_ombrel/nodes/data_input/file_input/dataset_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>

#include "platform/json/text.hpp"
#include "temp_dir.hpp"

namespace ombrel::nodes::file_input {
namespace {

namespace fs = std::filesystem;
using ombrel::testing::TempDir;
using ombrel::testing::WorkingDirectory;
using ::testing::HasSubstr;

TEST(DatasetFile, RelativePathsResolveAgainstTheWorkingDirectory) {
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    // Expected paths start from what the system reports, which can be spelled differently from
    // dir.path() when the temporary directory is reached through a symlink.
    const fs::path here = fs::current_path();
    EXPECT_EQ(resolve_path("data/pool.csv"), here / "data" / "pool.csv");
    // No directory a exists here; a/.. has to cancel out all the same and leave pool.csv directly
    // below the working directory.
    EXPECT_EQ(resolve_path("./a/../pool.csv"), here / "pool.csv");
    EXPECT_EQ(resolve_path("/abs/pool.csv"), fs::path("/abs/pool.csv"));
}

TEST(DatasetFile, FormatComesFromTheSettingOrTheExtension) {
    struct Case {
        const char* format;
        const char* file;
        FileFormat want;
    } cases[] = {
        {"auto", "a.csv", FileFormat::CSV},   {"auto", "a.CSV", FileFormat::CSV},
        {"auto", "a.Json", FileFormat::JSON}, {"csv", "a.txt", FileFormat::CSV},
        {"json", "a.csv", FileFormat::JSON},
    };
    // With auto the extension decides whatever its case, so a.CSV is CSV. A named format wins over
    // the extension: a.csv read as json is JSON.
    for (const Case& c : cases) EXPECT_EQ(choose_format(c.format, c.file), c.want) << c.file;

    try {
        choose_format("auto", "/d/pool.txt");
        FAIL() << "accepted";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot tell the format of /d/pool.txt from its extension '.txt'; set "
                     "format to \"csv\" or \"json\"");
    }
    EXPECT_THROW(choose_format("auto", "/d/pool"), ValueError);
}

TEST(DatasetFile, ReadsCsvAndJsonFiles) {
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    dir.write("pool.csv", "id;x;f\n3;0.5;1\n4;0.25;2\n");
    const FileRoots roots({dir.path()});
    FileInputOptions o{.file_path = "pool.csv", .delimiter = ";", .name = "n1"};
    o.roles = {.id_column = "id", .variable_columns = {"x"}};
    const models::DataSet csv = read_dataset_file(o, roots);
    EXPECT_EQ(csv.name(), "n1");
    // The ids come from the column called id, not from row numbers, which would not give 3 and 4.
    EXPECT_EQ(csv.design_ids(), (std::vector<std::int64_t>{3, 4}));
    // Column indices count the id column as 0, so x is 1. The column f has no role here and is
    // left out.
    EXPECT_EQ(csv.get_variable_columns(), (models::ColumnIndices{1}));

    // The data set just read, exported and read back as JSON.
    dir.write("copy.json", json::write(csv.to_json()));
    const models::DataSet back =
        read_dataset_file({.file_path = (dir.path() / "copy.json").string(), .name = "n2"}, roots);
    // The name comes from the options, while the variable columns come from the file, as no roles
    // are passed on this second read.
    EXPECT_EQ(back.name(), "n2");
    EXPECT_EQ(back.data(), csv.data());
    EXPECT_EQ(back.get_variable_columns(), csv.get_variable_columns());
}

TEST(DatasetFile, FailuresNameTheFile) {
    TempDir dir;
    const std::string base = dir.path().string();
    dir.write("ok.csv", "a\n1\n");
    dir.write("bad.csv", "a,b\n1,x\n");
    fs::create_directory(dir.path() / "sub.csv");
    // A blocking open of a pipe for reading waits for a writer, and none comes here, so the type
    // has to be checked before the file is opened.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.csv").c_str(), 0600), 0);

    struct Bad {
        FileInputOptions options;
        std::string message;
    } cases[] = {
        {{.file_path = ""}, "file_path must name a file"},
        {{.file_path = base + "/none.csv"}, "File not found: " + base + "/none.csv"},
        {{.file_path = base + "/sub.csv"}, base + "/sub.csv is a directory, not a file"},
        {{.file_path = base + "/pipe.csv"}, base + "/pipe.csv is not a regular file"},
        {{.file_path = base + "/bad.csv"},
         base + "/bad.csv: line 2, column 'b': 'x' is not a number"},
        {{.file_path = base + "/ok.csv", .format = "xml"},
         "format must be \"auto\", \"csv\" or \"json\""},
        {{.file_path = base + "/ok.csv", .delimiter = ";;"},
         "delimiter must be a single character other than a quote or a line break, got \";;\""},
        {{.file_path = base + "/ok.csv", .delimiter = "\""},
         "delimiter must be a single character"},
        {{.file_path = base + "/ok.csv", .format = "json"},
         base + "/ok.csv: line 1, column 1: invalid JSON"},
    };
    const FileRoots roots({dir.path()});
    for (const Bad& c : cases) {
        try {
            read_dataset_file(c.options, roots);
            // ADD_FAILURE records the failure and goes on, so one accepted case does not hide the
            // results of the later ones.
            ADD_FAILURE() << c.options.file_path << ": accepted";
        } catch (const ValueError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.options.file_path;
        }
    }
}

// The roots are asked before anything else looks at the file, the format included.
TEST(DatasetFile, RefusesFilesOutsideTheRoots) {
    TempDir dir;
    fs::create_directory(dir.path() / "data");
    fs::create_directory(dir.path() / "private");
    dir.write("data/pool.csv", "x\n1\n2\n");
    const fs::path secret = dir.write("private/key.csv", "key\n42\n");
    // By its path this link lies inside the allowed directory, but its target does not, so a check
    // of the path text alone would let it through.
    fs::create_symlink(secret, dir.path() / "data" / "key.csv");
    const FileRoots roots({dir.path() / "data"});
    WorkingDirectory cwd(dir.path() / "data");

    const std::string files[] = {secret.string(), "key.csv", "../private/key.csv",
                                 "/proc/self/environ"};
    for (const std::string& file : files) {
        // The name environ has no extension, so under auto a format check made first would give
        // another message than the one about roots.
        for (const char* format : {"auto", "csv"}) {
            try {
                read_dataset_file({.file_path = file, .format = format}, roots);
                ADD_FAILURE() << file << ": accepted";
            } catch (const ValueError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "File '" + resolve_path(file).string() +
                              "' is outside the allowed file roots (OMBREL_FILE_ROOTS)");
            }
        }
    }
    // The same roots still admit a file below them, so the refusals above are not a blanket one.
    EXPECT_EQ(read_dataset_file({.file_path = "pool.csv"}, roots).n_designs(), 2);
}

}  // namespace
}  // namespace ombrel::nodes::file_input
