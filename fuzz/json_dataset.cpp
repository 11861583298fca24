// The data-set JSON reader of file_input. Checked on success: the data set's own JSON form reads
// back to a data set with the same JSON form (values, column ids, parameters, timestamps). The
// form leaves out what the reader also takes (units, metadata, design-tool ids), so the first
// read may carry more than the second.
#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/data_input/file_input/json_dataset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ombrel::nodes::file_input;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto form = read_json_dataset(text, "fuzz.json", "fuzz").to_json();
        const auto again = dataset_from_json(form, "again.json", "fuzz").to_json();
        // Serialised, since NaN compares unequal to itself in the documents.
        if (boost::json::serialize(again) != boost::json::serialize(form)) std::abort();
    } catch (const ombrel::ValueError&) {
    }
    return 0;
}
