// Reading a 100 000 x 20 CSV file (an id column and 19 value columns, a few quoted cells and
// missing values) into a data set, against the baseline of reading the same file and only
// splitting it into lines and fields. Prints the median time and MB/s of each and their ratio.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tulmex_ombrel/nodes/data_input/file_input/dataset_file.hpp"

namespace fs = std::filesystem;
using namespace ombrel::nodes::file_input;

namespace {

constexpr int kRows = 100'000;
constexpr int kCols = 20;
constexpr int kRuns = 7;

// Builds the whole file in memory: a header, then kRows records ended by CRLF. The fixed seed
// gives the same values on each run with the same library, so timings from different runs parse
// the same text.
std::string make_csv() {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> uniform(-50.0, 50.0);
    std::string text = "id";
    for (int c = 1; c < kCols; ++c) {
        text += ",p";
        text += std::to_string(c);
    }
    text += "\r\n";
    char buf[32];
    for (int r = 0; r < kRows; ++r) {
        text += std::to_string(r + 1);
        for (int c = 1; c < kCols; ++c) {
            text += ',';
            // Rows 0, 97, 194 and so on get an empty cell here. The comma is already written, so
            // the row still has kCols fields.
            if (c == 7 && r % 97 == 0) continue;  // missing
            // 17 significant digits are enough for a double to survive the trip through text
            // unchanged, which also makes the cells long ones to parse.
            std::snprintf(buf, sizeof buf, "%.17g", uniform(rng));
            const bool quoted = c == 3 && r % 10 == 0;
            if (quoted) text += '"';
            text += buf;
            if (quoted) text += '"';
        }
        text += "\r\n";
    }
    return text;
}

// The same file read and cut into lines and fields, nothing converted.
std::size_t split_only(const fs::path& path) {
    const std::string text = read_text_file(path);
    std::size_t fields = 0, chars = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline ends at the end of the text.
        if (end == std::string::npos) end = text.size();
        std::size_t field = start;
        // Running up to and including `end` lets the line end close the last field. For "1,25\n"
        // the loop stops at i = 1 and i = 4, giving 2 fields and 3 characters. Quotes get no
        // special treatment, and a carriage return counts as part of the last field.
        for (std::size_t i = start; i <= end; ++i)
            if (i == end || text[i] == ',') {
                ++fields;
                chars += i - field;
                field = i + 1;
            }
        start = end + 1;
    }
    // Both counters go into the result, so neither can be dropped as unused work.
    return fields + chars;
}

template <class F>
double median_seconds(F&& f) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    // With 7 sorted times this is index 3, the true middle; an even kRuns would give the upper of
    // the two middle values.
    return times[times.size() / 2];
}

}  // namespace

int main() {
    // The process id keeps runs going on at the same time from sharing a file.
    const fs::path path =
        fs::temp_directory_path() /
        std::string("bench_file_input_").append(std::to_string(::getpid())).append(".csv");
    {
        // The stream lives in its own block so that it is flushed and closed before the size is
        // taken and the file is read.
        std::ofstream out(path, std::ios::binary);
        out << make_csv();
    }
    const double mb = static_cast<double>(fs::file_size(path)) / 1e6;

    FileInputOptions options{.file_path = path.string(), .name = "bench"};
    options.roles.id_column = "id";
    // Gives p1 to p10 the variable role; p11 to p19 are left without a role here.
    for (int c = 1; c <= 10; ++c)
        options.roles.variable_columns.push_back(std::string("p").append(std::to_string(c)));

    // Writing to a volatile keeps the compiler from removing the baseline's work.
    volatile std::size_t sink = 0;
    const double baseline = median_seconds([&] { sink = sink + split_only(path); });
    Eigen::Index rows = 0;
    const ombrel::nodes::FileRoots roots({path.parent_path()});
    const double reader =
        median_seconds([&] { rows = read_dataset_file(options, roots).n_designs(); });
    fs::remove(path);

    std::printf("file_input: %d x %d CSV, %.1f MB, median of %d runs\n", kRows, kCols, mb, kRuns);
    std::printf("  baseline (read + split lines and fields): %8.1f ms  %7.1f MB/s\n",
                baseline * 1e3, mb / baseline);
    std::printf("  read_dataset_file (to a data set):        %8.1f ms  %7.1f MB/s  (%ld designs)\n",
                reader * 1e3, mb / reader, static_cast<long>(rows));
    std::printf("  ratio reader / baseline: %.2f\n", reader / baseline);
    return 0;
}
