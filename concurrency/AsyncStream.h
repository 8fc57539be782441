#pragma once

#include "concurrency/Cancellation.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/execution/allocator.hpp>
#include <asio/execution/blocking.hpp>
#include <asio/execution/execute.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/require.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <utility>

namespace korvel {

// How a stream buffers elements its consumer has not taken yet.
struct StreamBuffering {
    static StreamBuffering unbounded() { return StreamBuffering{std::numeric_limits<std::size_t>::max()}; }
    // Keeps the newest `count`; older elements are dropped when the consumer falls behind.
    static StreamBuffering newest(std::size_t count) { return StreamBuffering{count}; }

    std::size_t limit;
};

namespace detail {

// Room for the one resumption a stream posts to its waiting reader. A reader has at most one
// pending at a time (Asio frees it before running it), so the block is free again before the next
// is needed; anything else goes to the heap.
struct ResumeBlock {
    static constexpr std::size_t capacity = 256;
    alignas(std::max_align_t) unsigned char bytes[capacity];
    std::atomic<bool> inUse{false};
};

template <typename U>
class ResumeBlockAllocator {
public:
    using value_type = U;

    explicit ResumeBlockAllocator(ResumeBlock* block) noexcept : block_(block) {}
    template <typename V>
    ResumeBlockAllocator(const ResumeBlockAllocator<V>& other) noexcept : block_(other.block_) {}

    U* allocate(std::size_t n) {
        if (n * sizeof(U) <= ResumeBlock::capacity && alignof(U) <= alignof(std::max_align_t) &&
            !block_->inUse.exchange(true, std::memory_order_acquire)) {
            return reinterpret_cast<U*>(block_->bytes);
        }
        return std::allocator<U>().allocate(n);
    }

    void deallocate(U* p, std::size_t n) noexcept {
        if (reinterpret_cast<unsigned char*>(p) == block_->bytes) {
            block_->inUse.store(false, std::memory_order_release);
            return;
        }
        std::allocator<U>().deallocate(p, n);
    }

    template <typename V>
    bool operator==(const ResumeBlockAllocator<V>& other) const noexcept {
        return block_ == other.block_;
    }

private:
    template <typename V>
    friend class ResumeBlockAllocator;

    ResumeBlock* block_;
};

} // namespace detail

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
        const auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) {
            storage->finish(StreamTermination::cancelled);
            co_return std::nullopt;
        }
        if (auto ready = storage->takeReady()) co_return std::move(*ready);
        // The wait stores the reader's own completion handler in the stream: no completion object,
        // no extra coroutine frame, and the resumption is posted into the stream's reusable block.
        auto start = [storage](Handler handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (!storage->wait(std::move(handler))) return;
            if (slot.is_connected()) {
                slot.assign([weakStorage = std::weak_ptr(storage)](asio::cancellation_type) {
                    if (auto storage = weakStorage.lock()) storage->finish(StreamTermination::cancelled);
                });
            }
        };
        // g++ 12 destroys a lambda or braced temporary inside a co_await expression twice: name it.
        auto operation =
            asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(std::move(start), asio::use_awaitable);
        auto element = co_await std::move(operation);
        co_return element;
    }

private:
    using Signature = void(std::exception_ptr, std::optional<T>);
    using Handler = typename asio::async_result<asio::use_awaitable_t<>, Signature>::handler_type;
    using WorkExecutor = std::decay_t<decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                                                            asio::execution::outstanding_work.tracked))>;

    struct Waiter {
        explicit Waiter(Handler h) : handler(std::move(h)), work(trackWork(asio::get_associated_executor(handler))) {}

        // Work on a strand is work on its loop; tracking the loop itself keeps the type-erased
        // executor small enough to need no heap block.
        static WorkExecutor trackWork(const asio::any_io_executor& executor) {
            using Loop = asio::io_context::executor_type;
            constexpr auto tracked = asio::execution::outstanding_work.tracked;
            if (executor.target_type() == typeid(asio::strand<Loop>)) {
                return asio::prefer(executor.template target<asio::strand<Loop>>()->get_inner_executor(), tracked);
            }
            if (executor.target_type() == typeid(asio::strand<asio::any_io_executor>)) {
                const auto inner =
                    executor.template target<asio::strand<asio::any_io_executor>>()->get_inner_executor();
                if (inner.target_type() == typeid(Loop)) return asio::prefer(*inner.template target<Loop>(), tracked);
            }
            return asio::prefer(executor, tracked);
        }

        Handler handler;
        WorkExecutor work; // keeps the reader's executor busy while it waits
    };

    struct Storage : std::enable_shared_from_this<Storage> {
        explicit Storage(std::size_t limit) : limit(limit) {}

        const std::size_t limit;
        std::mutex mutex;
        std::deque<T> buffer;
        bool terminated = false;
        std::optional<StreamTermination> reason;
        std::optional<Waiter> waiter;
        std::function<void(StreamTermination)> onTermination;
        detail::ResumeBlock resumeBlock;

        YieldResult yield(T element) {
            std::optional<Waiter> waking;
            YieldResult result{YieldResult::Kind::enqueued};
            {
                std::lock_guard lock(mutex);
                if (terminated) return YieldResult{YieldResult::Kind::terminated};
                if (waiter) {
                    waking.emplace(std::move(*waiter));
                    waiter.reset();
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
            resume(std::move(*waking), nullptr, std::optional<T>(std::move(element)));
            return result;
        }

        void finish(StreamTermination why) {
            std::optional<Waiter> waking;
            std::function<void(StreamTermination)> callback;
            {
                std::lock_guard lock(mutex);
                if (terminated) return;
                terminated = true;
                reason = why;
                // A cancelled consumer takes nothing more; a finished stream still drains its buffer.
                if (why == StreamTermination::cancelled) buffer.clear();
                if (waiter) waking.emplace(std::move(*waiter));
                waiter.reset();
                callback = std::move(onTermination);
                onTermination = nullptr;
            }
            if (waking) resume(std::move(*waking), nullptr, std::nullopt);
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
        // handler was stored.
        bool wait(Handler handler) {
            std::optional<T> element;
            {
                std::lock_guard lock(mutex);
                if (waiter) {
                    post(std::move(handler),
                         std::make_exception_ptr(
                             std::logic_error("AsyncStream: next() awaited by two consumers at once")),
                         std::nullopt);
                    return false;
                }
                if (buffer.empty() && !terminated) {
                    waiter.emplace(std::move(handler));
                    return true;
                }
                if (!buffer.empty()) {
                    element.emplace(std::move(buffer.front()));
                    buffer.pop_front();
                }
            }
            post(std::move(handler), nullptr, std::move(element));
            return false;
        }

        void resume(Waiter waking, std::exception_ptr error, std::optional<T> element) {
            post(std::move(waking.handler), std::move(error), std::move(element));
            // The posted resumption keeps the executor busy from here on.
        }

        // Resumes the reader by a post to its own executor, never inline, so a completer may hold its
        // locks. On an io_context the posted operation lives in resumeBlock, so no memory is taken
        // from the producer's thread and freed on the reader's. A reader on a strand of an io_context
        // is posted to that loop the same way and enters its strand from there, with the strand's
        // queued operation in resumeBlock too (free again: the loop's operation is released before it
        // runs).
        void post(Handler handler, std::exception_ptr error, std::optional<T> element) {
            using Loop = asio::io_context::executor_type;
            auto executor = asio::get_associated_executor(handler);
            auto self = this->shared_from_this(); // the block must outlive the operation it holds
            auto resumption = [handler = std::move(handler), error = std::move(error), element = std::move(element),
                               self]() mutable { std::move(handler)(error, std::move(element)); };
            // target() does not check the type: a strand must not be taken for its loop.
            if (executor.target_type() == typeid(Loop)) {
                postInBlock(*executor.template target<Loop>(), std::move(resumption));
                return;
            }
            if (executor.target_type() == typeid(asio::strand<Loop>)) {
                const auto& strand = *executor.template target<asio::strand<Loop>>();
                postInBlock(strand.get_inner_executor(), enterStrand(strand, std::move(resumption), blockAllocator()));
                return;
            }
            if (executor.target_type() == typeid(asio::strand<asio::any_io_executor>)) {
                const auto& strand = *executor.template target<asio::strand<asio::any_io_executor>>();
                const auto inner = strand.get_inner_executor();
                if (inner.target_type() == typeid(Loop)) {
                    postInBlock(*inner.template target<Loop>(),
                                enterStrand(strand, std::move(resumption), blockAllocator()));
                    return;
                }
            }
            asio::post(executor, std::move(resumption));
        }

        detail::ResumeBlockAllocator<void> blockAllocator() { return detail::ResumeBlockAllocator<void>(&resumeBlock); }

        // The strand's own dispatch with an explicit allocator, not asio::dispatch: that path asks a
        // type-erased inner executor for its blocking property, and the answer is heap-allocated.
        template <typename Strand, typename Function>
        static auto enterStrand(const Strand& strand, Function function, detail::ResumeBlockAllocator<void> allocator) {
            return [strand, function = std::move(function), allocator]() mutable {
                strand.dispatch(std::move(function), allocator);
            };
        }

        template <typename Function>
        void postInBlock(const asio::io_context::executor_type& loop, Function function) {
            asio::execution::execute(
                asio::require(loop, asio::execution::blocking.never, asio::execution::allocator(blockAllocator())),
                std::move(function));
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
