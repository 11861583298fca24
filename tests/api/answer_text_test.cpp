#include "tulmex_ombrel/api/answer_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "platform/json/text.hpp"
#include "tulmex_ombrel/api/output_data.hpp"
#include "tulmex_ombrel/nodes/numeric_array.hpp"
#include "workflow_test_nodes.hpp"

namespace ombrel::api::testing {
namespace {

// Takes the streamed pieces as the connection sends them, one chunk each.
class Collector final : public http::StreamWriter {
  public:
    asio::awaitable<void> write(std::string piece) override {
        if (!piece.empty()) chunks.push_back(std::move(piece));
        co_return;
    }
    asio::awaitable<void> write_all(std::vector<http::SharedPiece> pieces) override {
        for (const auto& piece : pieces)
            if (!piece->empty()) chunks.push_back(*piece);
        co_return;
    }
    std::string text() const {
        std::string all;
        for (const auto& c : chunks) all += c;
        return all;
    }
    std::vector<std::string> chunks;
};

Collector stream_of(const http::Response& r) {
    Collector c;
    asio::io_context io;
    auto done = asio::co_spawn(io, r.stream(c), asio::use_future);
    io.run();
    done.get();
    return c;
}

std::shared_ptr<const nodes::NumericArray> sample_array(std::vector<std::size_t> shape) {
    std::size_t n = 1;
    for (std::size_t d : shape) n *= d;
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = i % 5 == 3 ? std::nan("") : 0.5 * static_cast<double>(i);
    return std::make_shared<nodes::NumericArray>(std::move(shape), std::move(values));
}

struct Case {
    std::string what;
    DataText text;
    std::string expected;  // the value's compact JSON text
    std::size_t per_block;
};

Case dataset_case(std::string what, std::int64_t rows, std::int64_t params, std::size_t per_block) {
    auto ds = sample_dataset(rows, params, true);
    return {std::move(what), dataset_text(ds), json::write(ds->to_json()), per_block};
}

Case array_case(std::string what, std::vector<std::size_t> shape, std::size_t per_block) {
    auto a = sample_array(std::move(shape));
    return {std::move(what), array_text(a), json::write(a->to_json()), per_block};
}

// Rows split evenly and unevenly over blocks, a block per row, one row and none: the stream is
// the whole text, the literals around it included, with one block per started run of
// `per_block` rows (at least one, which holds head and tail).
TEST(AnswerText, BlocksMakeTheWholeText) {
    std::vector<Case> cases;
    cases.push_back(dataset_case("7 rows in blocks of 3", 7, 3, 3));
    cases.push_back(dataset_case("9 rows in blocks of 3", 9, 3, 3));
    cases.push_back(dataset_case("a block per row", 4, 2, 1));
    cases.push_back(dataset_case("one row", 1, 4, 3));
    cases.push_back(dataset_case("no rows", 0, 2, 3));
    cases.push_back(dataset_case("many blocks", 1000, 5, 7));
    cases.push_back(array_case("array 5 x 2 x 3 in blocks of 2", {5, 2, 3}, 2));
    cases.push_back(array_case("vector", {4}, 3));
    cases.push_back(array_case("rows without values", {3, 0}, 2));
    cases.push_back(array_case("array without rows", {0, 4}, 2));
    async::ComputePool pool(3);
    for (Case& c : cases) {
        const std::size_t rows = c.text.rows;
        const RenderPlan plan{.block_bytes = c.per_block * c.text.row_bytes,
                              .window = 2,
                              .stream_above = 0,
                              .pool = &pool};
        AnswerText answer;
        answer.append(R"({"data":)");
        answer.append(std::move(c.text));
        answer.append("}");
        const http::Response r = std::move(answer).response(plan);
        ASSERT_TRUE(r.stream) << c.what;
        const Collector got = stream_of(r);
        EXPECT_EQ(got.text(), R"({"data":)" + c.expected + "}") << c.what;
        const std::size_t blocks = std::max<std::size_t>(1, (rows + c.per_block - 1) / c.per_block);
        EXPECT_EQ(got.chunks.size(), blocks + 2) << c.what;
    }
}

// Below the streaming size the answer is an ordinary body with the same text.
TEST(AnswerText, SmallAnswerIsAPlainBody) {
    auto ds = sample_dataset(3, 2, true);
    AnswerText answer;
    answer.append("[");
    answer.append(dataset_text(ds));
    answer.append("]");
    const http::Response r = std::move(answer).response();
    EXPECT_FALSE(r.stream);
    EXPECT_EQ(r.body, fmt::format("[{}]", json::write(ds->to_json())));
    EXPECT_EQ(r.content_type, "application/json");
}

// A kept text is the data text alone, in its blocks, and sends the same bytes again; a text
// larger than the budget is not kept.
TEST(AnswerText, KeptTextIsSentAgainAsIs) {
    async::ComputePool pool(2);
    auto ds = sample_dataset(500, 4);
    const std::string expected = json::write(ds->to_json());
    auto source = std::make_shared<int>(0);
    const RenderCache::Key key{"workflow_1", "node_1", "output"};
    for (const std::size_t budget : {std::size_t{1} << 20, expected.size() - 1}) {
        RenderCache cache(budget);
        DataText text = dataset_text(ds);
        const RenderPlan plan{
            .block_bytes = 100 * text.row_bytes, .window = 3, .stream_above = 0, .pool = &pool};
        AnswerText first;
        first.append("{");
        first.append(std::move(text), KeepAs{.cache = &cache, .key = key, .source = source});
        first.append("}");
        EXPECT_EQ(stream_of(std::move(first).response(plan)).text(), "{" + expected + "}");

        auto kept = cache.find(key, source);
        if (budget < expected.size()) {
            EXPECT_FALSE(kept);
            EXPECT_EQ(cache.entries(), 0u);
            continue;
        }
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->size(), 5u);
        EXPECT_EQ(cache.bytes(), expected.size());
        AnswerText again;
        again.append("[");
        again.append(std::move(*kept));
        again.append("]");
        EXPECT_EQ(stream_of(std::move(again).response(plan)).text(), "[" + expected + "]");
        // Made from other outputs than the node now holds: a miss, and the entry goes.
        EXPECT_FALSE(cache.find(key, std::make_shared<int>(0)));
        EXPECT_EQ(cache.entries(), 0u);
    }
}

}  // namespace
}  // namespace ombrel::api::testing
