#pragma once
// An answer's JSON text made of short parts, written at once on the loop, and large values whose
// rows are written on the compute pool in blocks, several blocks at once, and sent as a chunked
// stream as the blocks complete, in order. The stream runs on the connection's own thread and
// only hands pieces to its writer; the state loop has nothing to do with it once the handler
// has answered.
//
//   AnswerText text;
//   text.append(R"({"node_id":"node_1","data":)");
//   text.append(data_text(*dataset), keep);   // rows later, on the pool; kept when `keep` is set
//   text.append("}");
//   co_return std::move(text).response();
//
// Semantics:
// - The bytes are those of the parts in order, whatever the blocks: a data text is its head, its
//   rows [0, rows) and its tail.
// - An answer estimated below `stream_above` bytes is written at once into an ordinary body
//   (a length, the connection kept). Larger ones are streamed, and nothing is rendered before
//   the connection asks for the body (a HEAD request renders nothing).
// - At most `window` blocks per answer are under way or made and unsent, so the memory of a
//   stream is a few blocks, not the text; a kept text is held once, by the cache.
// - A client that leaves mid-answer cancels the stream: blocks not started are not rendered,
//   those under way are dropped, and an unfinished text is not kept.
// - Data texts may be rendered on any pool thread: `append_rows` must read only what nobody
//   changes while the answer is sent (a node output's matrix, which is read-only).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/async/compute_pool.hpp"
#include "platform/http/response.hpp"
#include "tulmex_ombrel/api/render_cache.hpp"

namespace ombrel::api {

// A large value's JSON text: head and tail made at once, the rows on demand.
struct DataText {
    std::string head{};
    std::string tail{};
    std::size_t rows = 0;
    std::size_t row_bytes = 0;  // a row's text, estimated; sizes the blocks
    // Appends rows [begin, end), each but row 0 after its separator; thread-safe.
    std::function<void(std::string& out, std::size_t begin, std::size_t end)> append_rows{};
};

// Where a rendered data text is kept: the cache, the output's key and the object it was made from.
struct KeepAs {
    RenderCache* cache = nullptr;
    RenderCache::Key key{};
    std::shared_ptr<const void> source{};
};

struct RenderPlan {
    std::size_t block_bytes = 512 * 1024;  // text per block, aimed at
    std::size_t window = 0;                // 0: the pool's threads and two more
    std::size_t stream_above = 256 * 1024;
    async::ComputePool* pool = nullptr;  // null: the process-wide compute pool
};

class AnswerText {
  public:
    void append(std::string_view literal);
    void append(DataText text, std::optional<KeepAs> keep = std::nullopt);
    // A text made before (from the cache), sent as its pieces.
    void append(std::vector<http::SharedPiece> pieces);

    // The JSON answer with status 200, as described above.
    http::Response response(const RenderPlan& plan = {}) &&;

  private:
    struct Data {
        DataText text;
        std::optional<KeepAs> keep;
    };
    using Part = std::variant<std::string, std::vector<http::SharedPiece>, Data>;
    std::vector<Part> parts_;
};

}  // namespace ombrel::api
