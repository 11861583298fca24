// The cache key of a node with one 100 000 x 21 data set input, against the baseline of raw
// OpenSSL MD5 over the same matrix bytes, both measured in this run. The key hashes the matrix
// in place, so it should run at nearly the speed of the digest alone (target: >= 80 %).
// Prints the median of several runs of each and the ratio of the two throughputs.
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"

using namespace ombrel;
using namespace ombrel::nodes;

namespace {

// One data set is built and wrapped as the input of a minimal node, then the same timing helper
// measures the node's get_cache_key and a one-shot MD5 over the matrix's memory. Both handle the
// same number of bytes, so their times compare directly. The node is never executed; it exists to
// be asked for its key.
constexpr Eigen::Index kRows = 100'000;
constexpr Eigen::Index kCols = 21;
constexpr int kRuns = 15;

class KeyNode : public WorkflowNode {
  public:
    using WorkflowNode::WorkflowNode;
    // The info names WorkflowNode's class info as its base and is built once, on first use;
    // class_info() returns the same object.
    static const ClassInfo& static_class_info() {
        static const ClassInfo info("KeyNode", {&WorkflowNode::base_class_info()});
        return info;
    }
    const ClassInfo& class_info() const override { return static_class_info(); }
    boost::asio::awaitable<OutputMap> execute_impl(const InputValues&) override {
        co_return OutputMap{};
    }
    Schema get_input_schema() const override { return {{"dataset", dataset_type()}}; }
    Schema get_output_schema() const override { return {}; }
};

std::shared_ptr<models::DataSet> make_dataset() {
    auto registry = std::make_shared<models::ParameterRegistry>();
    // Column 0 holds the row number and takes id 0; the registry gives ids to the other 20 columns
    // in order.
    std::vector<std::int64_t> ids{0};
    for (Eigen::Index i = 1; i < kCols; ++i)
        ids.push_back(
            registry->add_parameter(fmt::format("p{}", i), models::ParameterType::DESIGN_VARIABLE));
    // The seed is fixed so that runs of the program hash the same values.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> uniform(0.0, 10.0);
    models::Matrix data(kRows, kCols);
    for (Eigen::Index r = 0; r < kRows; ++r) {
        data(r, 0) = static_cast<double>(r + 1);
        for (Eigen::Index c = 1; c < kCols; ++c) data(r, c) = uniform(rng);
    }
    return std::make_shared<models::DataSet>("bench", std::move(data), ids, registry);
}

template <class F>
double median_seconds(F&& f) {
    // With 15 runs the median is element 7 after sorting, so a few slow runs do not shift it.
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    const auto dataset = make_dataset();
    const InputValues inputs{{"dataset", Value(dataset)}};
    KeyNode node("node_1", node_config_type()->validate(boost::json::object{{"name", "bench"}}));
    // 2 100 000 doubles of 8 bytes make 16.8 decimal MB.
    const double mb = static_cast<double>(dataset->data().size() * sizeof(double)) / 1e6;

    std::string key;
    // The lambda stores the key outside the timed call, and the one from the last run is printed
    // at the end.
    const double key_s = median_seconds([&] { key = node.get_cache_key(inputs); });

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    const double md5_s = median_seconds([&] {
        EVP_Digest(dataset->data().data(), dataset->data().size() * sizeof(double), digest, &size,
                   EVP_md5(), nullptr);
    });

    std::printf("cache key, %lld x %lld data set (%.1f MB), median of %d runs\n",
                static_cast<long long>(kRows), static_cast<long long>(kCols), mb, kRuns);
    std::printf("  get_cache_key        %8.3f ms  %8.1f MB/s\n", key_s * 1e3, mb / key_s);
    std::printf("  raw OpenSSL MD5      %8.3f ms  %8.1f MB/s   (baseline)\n", md5_s * 1e3,
                mb / md5_s);
    // With equal bytes the throughput ratio is the inverse of the time ratio: 24 ms for MD5 and 30
    // ms for the key give 80 %.
    std::printf("  ratio                %8.1f %%   (target >= 80 %%)\n", 100.0 * md5_s / key_s);
    std::printf("  key %s\n", key.c_str());
    return 0;
}
