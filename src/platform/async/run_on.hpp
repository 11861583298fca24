#pragma once
// Runs a coroutine on another executor (another thread's event loop) and awaits it from this one:
//
//   Response res = co_await run_on(state_loop, handler(req));   // on an I/O thread
//
// The coroutine starts on `target` and runs there to its end; the caller resumes on its own
// executor with the result, or with the coroutine's exception rethrown. Whatever the coroutine
// refers to in the caller's frame stays valid, since the caller always waits for the end.
//
// Cancellation: when the caller is cancelled while it waits, the cancellation is handed to the
// coroutine on `target` (emitted there, never from the caller's thread), and the caller goes on
// waiting until the coroutine has ended; what it ended with is the result. The caller's
// cancellation stays recorded, so its next co_await throws as after any cancelled operation.
//
// When `target` is the caller's own executor the coroutine is simply awaited.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ombrel::async {

namespace detail {

// Shared by the caller and the coroutine's completion; kept alive by whoever still holds it.
template <class T>
struct HandOver {
    explicit HandOver(const boost::asio::any_io_executor& home) : wake(home) {
        wake.expires_at(boost::asio::steady_timer::time_point::max());
    }
    boost::asio::steady_timer wake;           // the caller's; cancelled there at the end
    boost::asio::cancellation_signal cancel;  // emitted only on the target
    // Written on the target before `done` is posted home, read at home after.
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    bool done = false;  // the caller's thread only
};

// Runs on the target and keeps the outcome there, so that nothing of it (the exception object
// above all, whose count the sanitizers cannot follow into the runtime library) is shared by
// both threads at once: the target lets go of everything before it posts home.
template <class T>
boost::asio::awaitable<void> keep_outcome(boost::asio::awaitable<T> work,
                                          std::shared_ptr<HandOver<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            state->value.emplace(true);
        } else {
            state->value.emplace(co_await std::move(work));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
}

}  // namespace detail

template <class T>
boost::asio::awaitable<T> run_on(boost::asio::any_io_executor target,
                                 boost::asio::awaitable<T> work) {
    namespace asio = boost::asio;
    const asio::any_io_executor home = co_await asio::this_coro::executor;
    if (target == home) co_return co_await std::move(work);

    auto state = std::make_shared<detail::HandOver<T>>(home);
    auto finish = [held = state](std::exception_ptr) mutable {
        // On the target's thread, the outcome kept: the caller is told at home.
        auto home_state = std::move(held);
        const auto home_executor = home_state->wake.get_executor();
        asio::post(home_executor, [state = std::move(home_state)] {
            state->done = true;
            state->wake.cancel();
        });
    };
    asio::co_spawn(target, detail::keep_outcome(std::move(work), state),
                   asio::bind_cancellation_slot(state->cancel.slot(), std::move(finish)));
    // Waits must not throw on a cancellation that has been handed on: the coroutine still runs on
    // what this frame holds. The cancellation stays recorded, as for any cancelled operation.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    asio::cancellation_type_t handed_on = asio::cancellation_type::none;
    for (;;) {
        asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
        if (const auto type = cs.cancelled();
            (type & ~handed_on) != asio::cancellation_type::none) {
            handed_on |= type;
            asio::post(target, [state, type] { state->cancel.emit(type); });
        }
        if (state->done) break;
        co_await state->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
    // Taken out, so that the last owner of the exception is this thread, whoever drops `state`.
    if (std::exception_ptr error = std::exchange(state->error, nullptr))
        std::rethrow_exception(std::move(error));
    if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
}

}  // namespace ombrel::async
