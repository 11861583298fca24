// Leasing connections through a channel that holds one slot per connection.
#include "platform/pg/pool.hpp"

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace ombrel::pg {

namespace asio = boost::asio;

// Leases connections by passing them through a channel whose capacity equals the pool size.
// acquire() takes a slot, opens a connection if the slot is empty, and hands it out in a Lease;
// the Lease destructor calls give_back(), which returns the slot and so lets the next waiter go
// on. A failed open sets next_open and retry_wait, which all callers share: until that time
// passes, whoever draws an empty slot is refused without an attempt.
struct Pool::Impl {
    // An empty slot stands for a connection not opened yet (or dropped after it broke).
    asio::experimental::channel<void(boost::system::error_code, std::unique_ptr<Connection>)> slots;
    asio::any_io_executor executor;
    std::chrono::steady_clock::time_point next_open{};
    std::chrono::milliseconds retry_wait{0};
    std::string last_failure;

    Impl(const asio::any_io_executor& ex, std::size_t size) : slots(ex, size), executor(ex) {}
};

Pool::Lease::Lease(Pool* pool, std::unique_ptr<Connection> connection)
    : pool_(pool), connection_(std::move(connection)) {}

// The moved-from lease loses its pool pointer, so its destructor returns nothing and one slot is
// not put back twice.
Pool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), connection_(std::move(other.connection_)) {}

Pool::Lease::~Lease() {
    if (pool_) pool_->give_back(std::move(connection_));
}

Pool::Pool(asio::any_io_executor executor, Options options)
    : impl_(std::make_unique<Impl>(executor, options.size ? options.size : 1)),
      options_(std::move(options)) {
    if (options_.size == 0) options_.size = 1;
    for (std::size_t i = 0; i < options_.size; ++i)
        impl_->slots.try_send(boost::system::error_code{}, nullptr);
}

Pool::~Pool() = default;

void Pool::give_back(std::unique_ptr<Connection> connection) {
    // A broken connection goes back as an empty slot. Sending nothing instead would shrink the
    // pool by one for good.
    if (connection && connection->broken()) connection.reset();
    impl_->slots.try_send(boost::system::error_code{}, std::move(connection));
}

asio::awaitable<Pool::Lease> Pool::acquire() {
    std::unique_ptr<Connection> conn = co_await impl_->slots.async_receive(asio::use_awaitable);
    // An idle connection that the server closed (it stopped or restarted) is replaced now
    // rather than failing the caller's statement.
    if (conn && !conn->link_alive()) conn.reset();
    // Made before anything below can throw: when the open is refused, fails or is cancelled, the
    // lease's destructor still returns the slot, empty.
    Lease lease(this, std::move(conn));
    if (lease.connection_) co_return lease;

    const auto now = std::chrono::steady_clock::now();
    if (now < impl_->next_open) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(impl_->next_open - now);
        throw Unavailable("The database is unavailable (" + impl_->last_failure +
                          "); trying again in " + std::to_string(wait.count()) + " ms");
    }
    try {
        lease.connection_ = co_await Connection::open(impl_->executor, options_.url);
    } catch (const Unavailable& e) {
        impl_->last_failure = e.what();
        // With the default options, successive failures wait 100, 200, 400, 800, 1600, 3200 and
        // then 5000 ms, since 6400 exceeds longest_retry.
        impl_->retry_wait = impl_->retry_wait.count() == 0
                                ? options_.first_retry
                                : std::min(impl_->retry_wait * 2, options_.longest_retry);
        impl_->next_open = std::chrono::steady_clock::now() + impl_->retry_wait;
        throw Unavailable("The database is unavailable (" + impl_->last_failure + ")");
    }
    impl_->retry_wait = std::chrono::milliseconds{0};
    impl_->next_open = {};
    co_return lease;
}

asio::awaitable<Result> Pool::run(std::string_view sql, std::vector<Param> params) {
    Lease lease = co_await acquire();
    co_return co_await lease->run(sql, std::move(params));
}

asio::awaitable<void> Pool::check() {
    Lease lease = co_await acquire();
    co_await lease->query("SELECT 1");
}

}  // namespace ombrel::pg
