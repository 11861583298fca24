// The data-file answer records and their fillings.
#include "tulmex_ombrel/api/data_files_records.hpp"

#include <boost/json/array.hpp>

namespace ombrel::api {

namespace bj = boost::json;
using namespace record;

// Describes the data-file answers as record types and builds the matching JSON objects. Each type
// is made on the first call of its function and shared afterwards. The objects are written out by
// hand and not arranged by their types, so a field that is added or renamed must be changed in
// both places. A list answer wraps the single-file objects with the folder's path and limit.
const RecordTypePtr& data_file_info_type() {
    static const RecordTypePtr type = RecordType::make({
        .name = "DataFileInfo",
        .description = "A data file that file_input nodes can read",
        .fields = {{.name = "name", .type = string_t(), .description = "File name"},
                   {.name = "size", .type = integer_t(), .description = "Size in bytes"},
                   {.name = "modified",
                    .type = timestamp_t(),
                    .description = "Time of the last change"},
                   {.name = "path",
                    .type = string_t(),
                    .description = "Path to give a file_input node as its file_path"},
                   {.name = "sample",
                    .type = boolean_t(),
                    .description = "Whether the file is a sample shipped with the service "
                                   "(read-only) rather than one of the data folder"}},
        .example = bj::object{{"name", "wing_designs.csv"},
                              {"size", 612},
                              {"modified", "2026-05-01T10:00:00"},
                              {"path", "/srv/ombrel/data/wing_designs.csv"},
                              {"sample", false}},
    });
    return type;
}

const RecordTypePtr& data_file_list_type() {
    // Calls data_file_info_type() while being built, so the inner type is ready first; the inner
    // one must not refer back to this type.
    static const RecordTypePtr type = RecordType::make({
        .name = "DataFileList",
        .description = "The sample files and the data folder's files",
        .fields = {{.name = "data_dir",
                    .type = string_t(),
                    .description = "The data folder, where uploaded files are kept"},
                   {.name = "max_bytes",
                    .type = integer_t(),
                    .description = "Largest file accepted, in bytes"},
                   {.name = "files",
                    .type = list_of(record_of(data_file_info_type())),
                    .description = "The samples first, then the data folder's files, each in "
                                   "name order"}},
    });
    return type;
}

// Sizes are cast to the signed integer kind, which keeps any value below 2^63 unchanged.
bj::object data_file_info(const DataFileInfo& file) {
    return bj::object{{"name", file.name},
                      {"size", static_cast<std::int64_t>(file.size)},
                      {"modified", iso_text(file.modified)},
                      {"path", file.path.string()},
                      {"sample", file.sample}};
}

bj::object data_file_list(const DataFileFolder& folder, const std::vector<DataFileInfo>& files) {
    bj::array list;
    list.reserve(files.size());
    // Keeps the order it is given; the promise of samples first, then name order, rests on
    // DataFileFolder::list().
    for (const DataFileInfo& f : files) list.emplace_back(data_file_info(f));
    // The limit is given in bytes although it is configured in MiB: the default of 32 appears as
    // 33554432.
    return bj::object{{"data_dir", folder.folders().data_dir.string()},
                      {"max_bytes", static_cast<std::int64_t>(folder.max_bytes())},
                      {"files", std::move(list)}};
}

}  // namespace ombrel::api
