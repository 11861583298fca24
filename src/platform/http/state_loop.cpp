#include "platform/http/state_loop.hpp"

#include <boost/asio/this_coro.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/run_on.hpp"

namespace ombrel::http {

namespace asio = boost::asio;

namespace {

asio::awaitable<Response> call_handler(const Route& route, Request& req) {
    try {
        co_return co_await route.handler(req);
    } catch (const std::exception& e) {
        auto answer = answer_failure(route.failures, e, req);
        if (!answer) throw;
        co_return std::move(*answer);
    }
}

// The writer a producer on the state loop is given: each write goes to the connection's loop and
// is awaited from the producer's. The pieces travel by value or as shared pointers, never as
// references into the producer's frame.
class ForwardingWriter final : public StreamWriter {
  public:
    ForwardingWriter(StreamWriter& target, asio::any_io_executor target_loop)
        : target_(target), loop_(std::move(target_loop)) {}

    asio::awaitable<void> write(std::string piece) override {
        co_await async::run_on(loop_, target_.write(std::move(piece)));
    }
    asio::awaitable<void> write_all(std::vector<SharedPiece> pieces) override {
        co_await async::run_on(loop_, target_.write_all(std::move(pieces)));
    }

  private:
    StreamWriter& target_;
    asio::any_io_executor loop_;
};

asio::awaitable<void> call_producer(const StreamProducer& producer, StreamWriter& out) {
    co_await producer(out);
}

asio::awaitable<void> produce_there(asio::any_io_executor loop, const StreamProducer& producer,
                                    StreamWriter& out) {
    ForwardingWriter forward(out, co_await asio::this_coro::executor);
    co_await async::run_on(std::move(loop), call_producer(producer, forward));
}

}  // namespace

asio::awaitable<Response> call_on(asio::any_io_executor loop, const Route& route, Request& req) {
    co_return co_await async::run_on(std::move(loop), call_handler(route, req));
}

StreamProducer produce_on(asio::any_io_executor loop, StreamProducer producer) {
    return [loop = std::move(loop), producer = std::move(producer)](StreamWriter& out) {
        return produce_there(loop, producer, out);
    };
}

}  // namespace ombrel::http
