#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace korvel::detail {

// The completion of one suspended coroutine. Any thread may complete it; the first completion
// wins and later ones return false. The coroutine is always resumed by a post to its own executor,
// never inline, so a completer may hold its locks while completing.
template <typename T>
class OneShot {
public:
    virtual ~OneShot() = default;

    bool succeed(T value) { return complete(nullptr, std::optional<T>(std::move(value))); }
    bool fail(std::exception_ptr error) { return complete(std::move(error), std::nullopt); }
    bool isCompleted() const { return completed_.load(std::memory_order_acquire); }

protected:
    virtual void resume(std::exception_ptr error, std::optional<T> value) = 0;

private:
    bool complete(std::exception_ptr error, std::optional<T> value) {
        if (completed_.exchange(true, std::memory_order_acq_rel)) return false;
        resume(std::move(error), std::move(value));
        return true;
    }

    std::atomic<bool> completed_{false};
};

template <typename T, typename Handler>
class OneShotFor final : public OneShot<T> {
public:
    explicit OneShotFor(Handler handler)
        : handler_(std::move(handler)),
          work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

protected:
    void resume(std::exception_ptr error, std::optional<T> value) override {
        auto executor = asio::get_associated_executor(handler_);
        asio::post(executor, [handler = std::move(handler_), error = std::move(error),
                              value = std::move(value)]() mutable { std::move(handler)(error, std::move(value)); });
        work_.reset();
    }

private:
    using WorkExecutor = std::decay_t<decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                                                            asio::execution::outstanding_work.tracked))>;

    Handler handler_;
    std::optional<WorkExecutor> work_; // keeps the waiter's executor busy while it waits
};

// Suspends the calling coroutine and hands its completion to `start`, together with the
// cancellation slot of the calling task (not connected when the task cannot be cancelled).
// A slot handler must hold the OneShot weakly: the OneShot owns the suspended frame.
template <typename T, typename Start>
asio::awaitable<T> awaitOneShot(Start start) {
    auto initiation = [start = std::move(start)](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        using Handler = std::decay_t<decltype(handler)>;
        std::shared_ptr<OneShot<T>> shot = std::make_shared<OneShotFor<T, Handler>>(std::move(handler));
        start(std::move(shot), slot);
    };
    // g++ 12 destroys a lambda or braced temporary inside a co_await expression twice: name it.
    auto operation = asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<T>)>(
        std::move(initiation), asio::use_awaitable);
    auto result = co_await std::move(operation);
    co_return std::move(*result);
}

} // namespace korvel::detail
