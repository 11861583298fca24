#include "tulmex_ombrel/api/answer_text.hpp"

#include <algorithm>
#include <deque>
#include <memory>

#include "platform/async/ordered_blocks.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
using http::SharedPiece;

namespace {

std::string render(const DataText& d, std::size_t begin, std::size_t end, bool first, bool last) {
    std::string out;
    out.reserve((end - begin) * d.row_bytes + (first ? d.head.size() : 0) +
                (last ? d.tail.size() : 0));
    if (first) out += d.head;
    if (end > begin) d.append_rows(out, begin, end);
    if (last) out += d.tail;
    return out;
}

// What a streamed answer sends, in order: pieces made already, and the blocks of its data texts.
struct Stream {
    // Rows [begin, end) of data text `text`, with its head before the first block's rows and its
    // tail after the last block's.
    struct Block {
        std::size_t text = 0;
        std::size_t begin = 0, end = 0;
        bool first = false, last = false;
    };
    struct Step {
        SharedPiece piece{};  // set: send it; else the next block, of data text `text`
        std::size_t text = 0;
        bool closes_text = false;  // the text's last block
    };

    std::vector<DataText> texts;
    std::vector<std::optional<KeepAs>> keeps;  // one per text
    std::vector<Block> blocks;
    std::vector<Step> steps;
    async::ComputePool* pool = nullptr;
    std::size_t window = 0;

    std::string render_block(std::size_t i) const {
        const Block& b = blocks[i];
        return render(texts[b.text], b.begin, b.end, b.first, b.last);
    }
};

asio::awaitable<void> send(std::shared_ptr<const Stream> stream, http::StreamWriter& writer) {
    async::OrderedBlocks blocks(*stream->pool, stream->blocks.size(), stream->window,
                                [stream](std::size_t i) { return stream->render_block(i); });
    std::vector<SharedPiece> out;
    std::deque<SharedPiece> made;
    std::vector<SharedPiece> kept;  // the blocks so far of the data text being rendered
    for (const Stream::Step& step : stream->steps) {
        if (step.piece) {
            out.push_back(step.piece);
            continue;
        }
        if (made.empty()) {
            // What is ready goes out before the wait for more.
            // (Named rather than written inside co_await: GCC 12 destroys such temporaries twice.)
            if (!out.empty()) {
                std::vector<SharedPiece> batch = std::move(out);
                out.clear();
                co_await writer.write_all(std::move(batch));
            }
            std::vector<SharedPiece> got = co_await blocks.next();
            for (auto& piece : got) made.push_back(std::move(piece));
        }
        out.push_back(made.front());
        if (const auto& keep = stream->keeps[step.text]) {
            kept.push_back(made.front());
            if (step.closes_text) {
                keep->cache->keep(keep->key, keep->source, std::move(kept));
                kept.clear();
            }
        }
        made.pop_front();
    }
    if (!out.empty()) co_await writer.write_all(std::move(out));
}

}  // namespace

void AnswerText::append(std::string_view literal) {
    if (literal.empty()) return;
    if (!parts_.empty())
        if (auto* text = std::get_if<std::string>(&parts_.back())) {
            *text += literal;
            return;
        }
    parts_.emplace_back(std::string(literal));
}

void AnswerText::append(DataText text, std::optional<KeepAs> keep) {
    parts_.emplace_back(Data{std::move(text), std::move(keep)});
}

void AnswerText::append(std::vector<SharedPiece> pieces) {
    parts_.emplace_back(std::move(pieces));
}

http::Response AnswerText::response(const RenderPlan& plan) && {
    std::size_t estimate = 0;
    for (const Part& part : parts_) {
        if (const auto* text = std::get_if<std::string>(&part)) {
            estimate += text->size();
        } else if (const auto* pieces = std::get_if<std::vector<SharedPiece>>(&part)) {
            for (const auto& piece : *pieces) estimate += piece->size();
        } else {
            const DataText& d = std::get<Data>(part).text;
            estimate += d.head.size() + d.tail.size() + d.rows * d.row_bytes;
        }
    }
    const std::string content_type(http::JSON_MEDIA_TYPE);

    if (estimate < plan.stream_above) {
        std::string body;
        body.reserve(estimate);
        for (const Part& part : parts_) {
            if (const auto* text = std::get_if<std::string>(&part)) {
                body += *text;
            } else if (const auto* pieces = std::get_if<std::vector<SharedPiece>>(&part)) {
                for (const auto& piece : *pieces) body += *piece;
            } else {
                const DataText& d = std::get<Data>(part).text;
                body += render(d, 0, d.rows, true, true);
            }
        }
        return http::text_response(200, std::move(body), content_type);
    }

    auto stream = std::make_shared<Stream>();
    stream->pool = plan.pool ? plan.pool : &async::compute_pool();
    stream->window = plan.window ? plan.window : stream->pool->thread_count() + 2;
    for (Part& part : parts_) {
        if (auto* text = std::get_if<std::string>(&part)) {
            stream->steps.push_back(
                {.piece = std::make_shared<const std::string>(std::move(*text))});
        } else if (auto* pieces = std::get_if<std::vector<SharedPiece>>(&part)) {
            for (auto& piece : *pieces) stream->steps.push_back({.piece = std::move(piece)});
        } else {
            Data& data = std::get<Data>(part);
            const std::size_t index = stream->texts.size();
            const std::size_t rows = data.text.rows;
            const std::size_t per_block = std::max<std::size_t>(
                1, plan.block_bytes / std::max<std::size_t>(1, data.text.row_bytes));
            const std::size_t count = std::max<std::size_t>(1, (rows + per_block - 1) / per_block);
            for (std::size_t k = 0; k < count; ++k) {
                stream->blocks.push_back({.text = index,
                                          .begin = std::min(rows, k * per_block),
                                          .end = std::min(rows, (k + 1) * per_block),
                                          .first = k == 0,
                                          .last = k + 1 == count});
                stream->steps.push_back({.text = index, .closes_text = k + 1 == count});
            }
            stream->texts.push_back(std::move(data.text));
            stream->keeps.push_back(std::move(data.keep));
        }
    }
    http::Response res =
        http::stream_response([stream = std::shared_ptr<const Stream>(std::move(stream))](
                                  http::StreamWriter& writer) { return send(stream, writer); },
                              content_type);
    res.stream_finite = true;
    // The stream reads only what nobody changes meanwhile and keeps its text in the cache, which
    // takes texts from any thread: it runs on the connection's own thread, so the state loop
    // carries none of its writes.
    res.stream_stateless = true;
    return res;
}

}  // namespace ombrel::api
