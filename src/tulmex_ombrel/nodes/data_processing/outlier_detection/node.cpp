// The outlier_detection node type: splits a data set into inliers (`output`) and outliers.
#include <boost/json/array.hpp>
#include <boost/json/value_to.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/compute_pool.hpp"
#include "platform/record/record.hpp"
#include "platform/support/error.hpp"
#include "tulmex_ombrel/nodes/data_processing/outlier_detection/metadata_types.hpp"
#include "tulmex_ombrel/nodes/data_processing/outlier_detection/outlier_detector.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"
#include "tulmex_ombrel/nodes/plugin_api.hpp"

namespace ombrel::nodes::outlier_detection {
namespace {

// Defines the node that splits a data set into inliers and outliers. Execution reads the method,
// threshold and column names from the configuration, runs split_outliers on the compute pool and
// returns two data sets, with the detection metadata attached to the inliers. The configuration
// type is built once and shares its method enum with that metadata.
const record::RecordTypePtr& outlier_detection_config() {
    using namespace record;
    // One threshold serves all methods but means different things. For zscore, 3.0 is a number of
    // standard deviations; for iqr it multiplies the interquartile range, so quartiles 10 and 20
    // give fences at -20 and 50. The default does not change with the method.
    static const RecordTypePtr type = derive_config_type({
        .name = "OutlierDetectionConfig",
        .description = "Configuration of the outlier detection node",
        .fields =
            {
                {.name = "method",
                 .type = enum_of(outlier_method_enum()),
                 .description = "Detection method: zscore (|v - mean| / std), iqr (outside "
                                "[Q1 - t*IQR, Q3 + t*IQR]) or mahalanobis (distance over all "
                                "considered columns)",
                 .default_value = "zscore"},
                {.name = "threshold",
                 .type = number_t(),
                 .description = "A design is an outlier when its score exceeds this value",
                 .default_value = 3.0,
                 .constraints = {.gt = 0.0}},
                {.name = "parameters",
                 .type = list_of(string_t()),
                 .description = "Names of the columns to examine; empty means every evaluation "
                                "column",
                 .default_value = boost::json::array{}},
            },
    });
    return type;
}

class OutlierDetectionNode : public WorkflowNode {
  public:
    OMBREL_NODE_CLASS(OutlierDetectionNode)
    using WorkflowNode::WorkflowNode;

    Schema get_input_schema() const override { return {{"dataset", dataset_type()}}; }
    Schema get_output_schema() const override {
        // These names must match the keys that execute_impl puts in its OutputMap.
        return {{"output", dataset_type()}, {"outliers", dataset_type()}};
    }

    boost::asio::awaitable<OutputMap> execute_impl(const InputValues& inputs) override {
        const Value* input = inputs.find("dataset");
        // Tested before the pointer is used below; a missing input ends the run with a ValueError.
        if (!input) throw ValueError("Missing required input: dataset");
        std::shared_ptr<const models::DataSet> dataset = input->as_dataset();

        // The settings are read before the work is queued, so the pool task needs nothing from the
        // node itself.
        const OutlierMethod method = parse_outlier_method(config.get_string("method"));
        const double threshold = config.get_double("threshold");
        // An empty list is passed on as it is; by the field's description it stands for every
        // evaluation column.
        auto parameters = boost::json::value_to<std::vector<std::string>>(config.get("parameters"));

        // Named before the co_await (see compute_pool.hpp).
        auto work = [dataset, method, threshold, parameters = std::move(parameters)] {
            // The lambda holds its own shared pointer, so the data set behind this reference lives
            // as long as the task.
            return split_outliers(*dataset, method, threshold, parameters);
        };
        OutlierSplit split = co_await async::run_on_compute_pool(std::move(work));

        OutputMap out;
        // Only this output carries metadata. A reader of the inliers can thus see which designs
        // were removed, by which method and at what threshold.
        out.insert_or_assign(
            "output", NodeOutput{.data = Value(split.inliers),
                                 .metadata = make_outlier_metadata(to_string(method), threshold,
                                                                   split.outlier_ids)});
        out.insert_or_assign("outliers", NodeOutput{.data = Value(split.outliers)});
        co_return out;
    }
};

}  // namespace
}  // namespace ombrel::nodes::outlier_detection

// The metadata type is registered beside the node and its configuration, as it belongs to neither
// of them.
OMBREL_PLUGIN(
    ombrel::nodes::plugin::node_class<ombrel::nodes::outlier_detection::OutlierDetectionNode>(),
    ombrel::nodes::plugin::config_type(
        ombrel::nodes::outlier_detection::outlier_detection_config()),
    ombrel::nodes::plugin::other_class(ombrel::nodes::outlier_detection::outlier_metadata_type()))
