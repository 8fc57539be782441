#pragma once

#include "concurrency/Cancellation.h"
#include "concurrency/detail/OneShot.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace korvel {

// How a stream buffers elements its consumer has not taken yet.
struct StreamBuffering {
    static StreamBuffering unbounded() { return StreamBuffering{std::numeric_limits<std::size_t>::max()}; }
    // Keeps the newest `count`; older elements are dropped when the consumer falls behind.
    static StreamBuffering newest(std::size_t count) { return StreamBuffering{count}; }

    std::size_t limit;
};

// Why a stream ended, as its termination callback is told.
enum class StreamTermination { finished, cancelled };

// A single-consumer asynchronous sequence with Swift's AsyncStream semantics. The producer side
// (Continuation) is copyable and thread-safe; the consumer awaits next(). The termination
// callback runs once: when the producer finishes, the consumer's task is cancelled while it
// waits, or the consumer is destroyed. The stream also finishes when the last Continuation goes.
template <typename T>
class AsyncStream {
    struct Storage;

public:
    struct YieldResult {
        enum class Kind { enqueued, dropped, terminated };
        Kind kind;
        std::size_t remaining = 0;         // for enqueued: free buffer places left
        std::optional<T> droppedElement{}; // for dropped: the element that gave way

        bool isEnqueued() const { return kind == Kind::enqueued; }
        bool isDropped() const { return kind == Kind::dropped; }
        bool isTerminated() const { return kind == Kind::terminated; }
    };

    class Continuation {
    public:
        YieldResult yield(T element) const { return link_->storage->yield(std::move(element)); }
        void finish() const { link_->storage->finish(StreamTermination::finished); }

        // Runs at once when the stream has already ended.
        void setOnTermination(std::function<void(StreamTermination)> callback) const {
            link_->storage->setOnTermination(std::move(callback));
        }

    private:
        friend class AsyncStream;

        // Shared by the copies of one continuation; the last copy to go finishes the stream.
        struct Link {
            explicit Link(std::shared_ptr<Storage> s) : storage(std::move(s)) {}
            ~Link() { storage->finish(StreamTermination::finished); }
            std::shared_ptr<Storage> storage;
        };

        explicit Continuation(std::shared_ptr<Storage> storage) : link_(std::make_shared<Link>(std::move(storage))) {}

        std::shared_ptr<Link> link_;
    };

    static std::pair<AsyncStream, Continuation> make(StreamBuffering buffering = StreamBuffering::unbounded()) {
        auto storage = std::make_shared<Storage>(buffering.limit);
        return {AsyncStream(storage), Continuation(storage)};
    }

    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            release();
            storage_ = std::move(other.storage_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { release(); }

    // The next element, or none once the stream has ended. Cancelling the consuming task ends a
    // waiting call at once with none and terminates the stream.
    asio::awaitable<std::optional<T>> next() {
        auto storage = storage_;
        if (!storage) co_return std::nullopt;
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) {
            storage->finish(StreamTermination::cancelled);
            co_return std::nullopt;
        }
        if (auto ready = storage->takeReady()) co_return std::move(*ready);
        auto start = [storage](auto waiter, asio::cancellation_slot slot) {
            if (!storage->wait(waiter)) return;
            if (slot.is_connected()) {
                slot.assign([weakStorage = std::weak_ptr(storage)](asio::cancellation_type) {
                    if (auto storage = weakStorage.lock()) storage->finish(StreamTermination::cancelled);
                });
            }
        };
        auto element = co_await detail::awaitOneShot<std::optional<T>>(std::move(start));
        co_return element;
    }

private:
    using Waiter = std::shared_ptr<detail::OneShot<std::optional<T>>>;

    struct Storage {
        explicit Storage(std::size_t limit) : limit(limit) {}

        const std::size_t limit;
        std::mutex mutex;
        std::deque<T> buffer;
        bool terminated = false;
        std::optional<StreamTermination> reason;
        Waiter waiter;
        std::function<void(StreamTermination)> onTermination;

        YieldResult yield(T element) {
            Waiter waking;
            YieldResult result{YieldResult::Kind::enqueued};
            {
                std::lock_guard lock(mutex);
                if (terminated) return YieldResult{YieldResult::Kind::terminated};
                if (waiter) {
                    waking = std::move(waiter);
                    waiter = nullptr;
                    result.remaining = limit;
                } else if (limit == 0) {
                    return YieldResult{YieldResult::Kind::dropped, 0, std::move(element)};
                } else {
                    if (buffer.size() == limit) {
                        result = YieldResult{YieldResult::Kind::dropped, 0, std::move(buffer.front())};
                        buffer.pop_front();
                    }
                    buffer.push_back(std::move(element));
                    if (result.isEnqueued()) result.remaining = limit - buffer.size();
                    return result;
                }
            }
            waking->succeed(std::optional<T>(std::move(element)));
            return result;
        }

        void finish(StreamTermination why) {
            Waiter waking;
            std::function<void(StreamTermination)> callback;
            {
                std::lock_guard lock(mutex);
                if (terminated) return;
                terminated = true;
                reason = why;
                // A cancelled consumer takes nothing more; a finished stream still drains its buffer.
                if (why == StreamTermination::cancelled) buffer.clear();
                waking = std::move(waiter);
                waiter = nullptr;
                callback = std::move(onTermination);
                onTermination = nullptr;
            }
            if (waking) waking->succeed(std::nullopt);
            if (callback) callback(why);
        }

        void setOnTermination(std::function<void(StreamTermination)> callback) {
            StreamTermination why;
            {
                std::lock_guard lock(mutex);
                if (!terminated) {
                    onTermination = std::move(callback);
                    return;
                }
                why = *reason;
            }
            if (callback) callback(why);
        }

        std::optional<T> takeReady() {
            std::lock_guard lock(mutex);
            if (buffer.empty()) return std::nullopt;
            std::optional<T> element(std::move(buffer.front()));
            buffer.pop_front();
            return element;
        }

        // Completes at once when an element or the end is already there; returns whether the
        // waiter was stored.
        bool wait(const Waiter& next) {
            std::optional<T> element;
            {
                std::lock_guard lock(mutex);
                if (waiter) {
                    next->fail(std::make_exception_ptr(
                        std::logic_error("AsyncStream: next() awaited by two consumers at once")));
                    return false;
                }
                if (buffer.empty() && !terminated) {
                    waiter = next;
                    return true;
                }
                if (!buffer.empty()) {
                    element.emplace(std::move(buffer.front()));
                    buffer.pop_front();
                }
            }
            next->succeed(std::move(element));
            return false;
        }
    };

    explicit AsyncStream(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

    void release() {
        if (storage_) storage_->finish(StreamTermination::cancelled);
        storage_.reset();
    }

    std::shared_ptr<Storage> storage_;
};

} // namespace korvel
