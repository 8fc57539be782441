#pragma once

#include "concurrency/CheckedContinuation.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace korvel::testing {

// The calls of a scripted collaborator: every call waits until the test answers it, so the test
// orders every interleaving. Calls are recorded as "name" or "name(arguments)"; the test answers the
// oldest waiting call of a name with a value or an error, or tells it to answer every call of a name
// at once. Answering a call that is not waiting fails the test loudly.
class ScriptedCalls {
public:
    // `noun` names the collaborator in the errors ("runtime", "orchestrator").
    explicit ScriptedCalls(std::string noun) : noun_(std::move(noun)) {}

    const std::vector<std::string>& calls() const { return calls_; }
    std::size_t callCount(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& call : calls_) count += (call == name || call.starts_with(name + "(")) ? 1 : 0;
        return count;
    }
    std::size_t waitingCount(const std::string& name) const {
        const auto found = waiting_.find(name);
        return found == waiting_.end() ? 0 : found->second.size();
    }
    std::size_t waitingCount() const {
        std::size_t count = 0;
        for (const auto& [name, queue] : waiting_) count += queue.size();
        return count;
    }

    // Resumes the oldest waiting call of `name`; its coroutine runs when the executor next runs.
    template <typename T>
    void answer(const std::string& name, T value) {
        answerAt(name, 0, std::move(value));
    }
    // The same for the waiting call at `position` (0 is the oldest).
    template <typename T>
    void answerAt(const std::string& name, std::size_t position, T value) {
        take(name, typeid(T), position).succeed(std::make_shared<T>(std::move(value)));
    }
    void answer(const std::string& name) { take(name, typeid(void)).succeed(nullptr); }
    void answerAt(const std::string& name, std::size_t position) {
        take(name, typeid(void), position).succeed(nullptr);
    }
    template <typename Error>
    void fail(const std::string& name, Error error) {
        take(name, std::nullopt).fail(std::make_exception_ptr(std::move(error)));
    }

    // Every later call of `name` returns `value` (copied) without waiting.
    template <typename T>
    void answerAlways(const std::string& name, T value) {
        automatic_.insert_or_assign(name,
                                    Automatic{typeid(T), [value] { return std::make_shared<T>(value); }, nullptr});
    }
    void answerAlways(const std::string& name) {
        automatic_.insert_or_assign(name, Automatic{typeid(void), [] { return std::shared_ptr<void>(); }, nullptr});
    }
    template <typename Error>
    void failAlways(const std::string& name, Error error) {
        automatic_.insert_or_assign(name, Automatic{typeid(void), nullptr, std::make_exception_ptr(std::move(error))});
    }

    // Fails every waiting call, so that no suspended task outlives the test.
    void failEveryWaitingCall() {
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& [name, queue] : waiting) {
            for (auto& call : queue) call.fail(std::make_exception_ptr(std::runtime_error("test ended")));
        }
    }

private:
    struct Waiting {
        std::type_index type;
        std::function<void(std::shared_ptr<void>)> succeed;
        std::function<void(std::exception_ptr)> fail;
    };
    struct Automatic {
        std::type_index type;
        std::function<std::shared_ptr<void>()> make;
        std::exception_ptr error;
    };

    Waiting take(const std::string& name, std::optional<std::type_index> type, std::size_t position = 0) {
        auto found = waiting_.find(name);
        if (found == waiting_.end() || found->second.size() <= position) {
            throw std::logic_error("no waiting " + noun_ + " call " + name);
        }
        const auto at = found->second.begin() + static_cast<std::ptrdiff_t>(position);
        auto waiting = std::move(*at);
        found->second.erase(at);
        if (type && *type != waiting.type) throw std::logic_error("wrong answer type for " + noun_ + " call " + name);
        return waiting;
    }

protected:
    template <typename T>
    asio::awaitable<T> call(std::string name, std::string arguments = {}) {
        calls_.push_back(arguments.empty() ? name : name + "(" + arguments + ")");
        if (const auto found = automatic_.find(name); found != automatic_.end()) {
            if (found->second.error) std::rethrow_exception(found->second.error);
            if (found->second.type != typeid(T))
                throw std::logic_error("wrong answer type for " + noun_ + " call " + name);
            if constexpr (std::is_void_v<T>) {
                co_return;
            } else {
                auto boxed = std::static_pointer_cast<T>(found->second.make());
                co_return std::move(*boxed);
            }
        }
        auto body = [this, name](CheckedContinuation<T> continuation) {
            Waiting waiting{typeid(T),
                            [continuation](std::shared_ptr<void> boxed) {
                                if constexpr (std::is_void_v<T>) {
                                    continuation.resume();
                                } else {
                                    continuation.resume(std::move(*std::static_pointer_cast<T>(boxed)));
                                }
                            },
                            [continuation](std::exception_ptr error) { continuation.resumeThrowing(error); }};
            waiting_[name].push_back(std::move(waiting));
        };
        if constexpr (std::is_void_v<T>) {
            co_await withCheckedContinuation<void>(std::move(body));
        } else {
            auto value = co_await withCheckedContinuation<T>(std::move(body));
            co_return value;
        }
    }

private:
    std::vector<std::string> calls_;
    std::map<std::string, std::deque<Waiting>> waiting_;
    std::map<std::string, Automatic> automatic_;
    std::string noun_;
};

} // namespace korvel::testing
