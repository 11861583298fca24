// The file_input node type: a data set read from a CSV file or from the JSON form of a data set.
#include <boost/json/array.hpp>
#include <boost/json/value_to.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/compute_pool.hpp"
#include "platform/record/record.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/data_input/file_input/dataset_file.hpp"
#include "tulmex_ombrel/nodes/file_roots.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace ombrel::nodes::file_input {
namespace {

namespace bj = boost::json;

// Built once, on the first call, and shared from then on through the returned reference. The
// chosen value travels as a plain string, through options.format in execute_impl to
// read_dataset_file, so a value added here has to be understood there as well.
const record::EnumTypePtr& file_format_enum() {
    static const record::EnumTypePtr e = std::make_shared<const record::EnumType>(record::EnumType{
        .name = "FileFormat",
        .description = "How the file is read: by its extension, as CSV or as data-set JSON",
        .values = {"auto", "csv", "json"}});
    return e;
}

// The field names are the string keys by which execute_impl and get_cache_relevant_config read the
// configuration, so renaming one means changing it there too. Only file_path has no default. The
// "name" that execute_impl also reads is not among these fields: it has to come from what
// derive_config_type adds.
const record::RecordTypePtr& file_input_config() {
    using namespace record;
    static const RecordTypePtr type = derive_config_type({
        .name = "FileInputConfig",
        .description = "Configuration of the file input node",
        .fields =
            {
                {.name = "file_path",
                 .type = string_t(),
                 .description = "Path of the file to read, under the allowed file roots "
                                "(OMBREL_FILE_ROOTS); a relative path is taken against the "
                                "service's working directory"},
                {.name = "format",
                 .type = enum_of(file_format_enum()),
                 .description = "File format: auto (by the extension .csv or .json), csv or json",
                 .default_value = "auto"},
                {.name = "id_column",
                 .type = optional(string_t()),
                 .description = "CSV column holding the design ids; absent: designs are "
                                "numbered 1..n",
                 .default_value = nullptr},
                {.name = "variable_columns",
                 .type = list_of(string_t()),
                 .description = "CSV columns that are design variables",
                 .default_value = bj::array{}},
                {.name = "objective_columns",
                 .type = list_of(string_t()),
                 .description = "CSV columns that are evaluations flagged as objectives",
                 .default_value = bj::array{}},
                {.name = "constraint_columns",
                 .type = list_of(string_t()),
                 .description = "CSV columns that are evaluations flagged as constraints",
                 .default_value = bj::array{}},
                {.name = "delimiter",
                 .type = string_t(),
                 .description = "CSV field delimiter, one character",
                 .default_value = ",",
                 .constraints = {.min_length = 1, .max_length = 1}},
            },
    });
    return type;
}

// An empty array, the default of the three column lists, gives an empty vector. value_to throws if
// the value is not an array or an element is not a string, which the field type
// list_of(string_t()) rules out for a validated configuration.
std::vector<std::string> string_list(const record::Record& config, std::string_view field) {
    return bj::value_to<std::vector<std::string>>(config.get(field));
}

// A source node: it takes no inputs, and what it puts out depends on its configuration and on the
// file that this names. Both the cache key and the run go through FileRoots, so they agree on
// which files may be touched.
class FileInputNode : public WorkflowNode {
  public:
    OMBREL_NODE_CLASS(FileInputNode)
    using WorkflowNode::WorkflowNode;

    Schema get_input_schema() const override { return {}; }
    Schema get_output_schema() const override { return {{"output", dataset_type()}}; }

    // The configuration alone would let a run hit the cache after the file has changed; the
    // file's size and modification time make a changed file a new key. A file outside the
    // roots is not even measured: the run refuses it.
    bj::object get_cache_relevant_config() const override {
        // Every early return below hands back this base configuration without "file_state". The
        // key is then still valid, only blind to the file, and the member is never present half
        // filled.
        bj::object relevant = WorkflowNode::get_cache_relevant_config();
        const std::string file_path = config.get_string("file_path");
        if (file_path.empty()) return relevant;
        const std::optional<std::filesystem::path> path =
            FileRoots::from_environment().find(resolve_path(file_path));
        if (!path) return relevant;
        // The error_code overloads report a missing or unreadable file here instead of throwing,
        // so computing a cache key does not fail on account of the file's size or time.
        std::error_code ec;
        const auto size = std::filesystem::file_size(*path, ec);
        if (ec) return relevant;
        const auto modified = std::filesystem::last_write_time(*path, ec);
        if (ec) return relevant;
        // The path that the lookup returned goes in beside the configured one, since the same
        // relative file_path can mean another file under another working directory.
        relevant["file_state"] = bj::object{
            {"path", path->string()},
            {"size", static_cast<std::int64_t>(size)},
            {"modified_ns",
             static_cast<std::int64_t>(
                 std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch())
                     .count())}};
        return relevant;
    }

    // Copies everything the read needs out of the configuration into options, reads on the compute
    // pool, and comes back to wrap the data set as the single output. The unnamed parameter is the
    // input map, empty by the input schema.
    boost::asio::awaitable<OutputMap> execute_impl(const InputValues&) override {
        FileInputOptions options;
        options.file_path = config.get_string("file_path");
        options.format = config.get_string("format");
        // A null id_column arrives as an empty optional, which stands for designs numbered 1..n;
        // it is not the same as a column with an empty name.
        options.roles.id_column = config.get_optional_string("id_column");
        options.roles.variable_columns = string_list(config, "variable_columns");
        options.roles.objective_columns = string_list(config, "objective_columns");
        options.roles.constraint_columns = string_list(config, "constraint_columns");
        options.delimiter = config.get_string("delimiter");
        options.name = config.get_string("name");

        // Reading and parsing a large file takes long enough to hold up the loop; named before
        // the co_await (see compute_pool.hpp). The roots are taken here, on the loop, where the
        // environment and the working directory are read.
        auto work = [options = std::move(options), roots = FileRoots::from_environment()] {
            // Runs on a pool thread. The closure owns its options and roots, so it touches neither
            // the node nor its configuration while the loop goes on with other work.
            return std::make_shared<models::DataSet>(read_dataset_file(options, roots));
        };
        std::shared_ptr<models::DataSet> dataset =
            co_await async::run_on_compute_pool(std::move(work));

        OutputMap out;
        // The key has to be the one that get_output_schema declares. The pointer is moved, as
        // nothing here needs the data set afterwards.
        out.insert_or_assign("output", NodeOutput{.data = Value(std::move(dataset))});
        co_return out;
    }
};

}  // namespace
}  // namespace ombrel::nodes::file_input

// Stands outside the namespaces, hence the full names; the unnamed namespace does not hide the
// class and its config type within this same source file. A new type that belongs to this node is
// handed over here too.
OMBREL_PLUGIN(ombrel::nodes::plugin::node_class<ombrel::nodes::file_input::FileInputNode>(),
              ombrel::nodes::plugin::config_type(ombrel::nodes::file_input::file_input_config()))
