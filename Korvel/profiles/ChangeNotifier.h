#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace korvel {

// How an assignment to an observed field tells its observers.
enum class NotifyPolicy {
    skipEqual, // only when the value changed
    always,
    never,
};

// The change notifications of one main-thread model: each change names its field. Observers are
// called in the order they subscribed; one may subscribe or unsubscribe others while being called
// (a subscriber added then hears only later changes).
template <typename Field>
class ChangeNotifier {
public:
    using Observer = std::function<void(Field)>;

private:
    struct Entry {
        Observer observer;
    };

public:
    // Ends the observation when destroyed or reset; outliving the notifier is harmless.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept {
            reset();
            entry_ = std::move(other.entry_);
            return *this;
        }
        ~Subscription() { reset(); }

        void reset() {
            if (const auto entry = entry_.lock()) entry->observer = nullptr;
            entry_.reset();
        }

    private:
        friend class ChangeNotifier;
        explicit Subscription(std::weak_ptr<Entry> entry) : entry_(std::move(entry)) {}
        std::weak_ptr<Entry> entry_;
    };

    ChangeNotifier() = default;
    ChangeNotifier(const ChangeNotifier&) = delete;
    ChangeNotifier& operator=(const ChangeNotifier&) = delete;

    [[nodiscard]] Subscription observe(Observer observer) {
        auto entry = std::make_shared<Entry>(Entry{std::move(observer)});
        entries_.push_back(entry);
        return Subscription(entry);
    }

    void notify(Field field) {
        std::erase_if(entries_, [](const auto& entry) { return !entry->observer; });
        const auto snapshot = entries_;
        for (const auto& entry : snapshot) {
            // Copied: the observer may end its own subscription while it runs.
            if (auto observer = entry->observer) observer(field);
        }
    }

    // Stores `value` in `stored` and notifies by `policy`; true when the value changed.
    template <typename T, typename U>
    bool assign(T& stored, U&& value, Field field, NotifyPolicy policy = NotifyPolicy::skipEqual) {
        const bool changed = !(stored == value);
        stored = std::forward<U>(value);
        if (policy == NotifyPolicy::always || (policy == NotifyPolicy::skipEqual && changed)) notify(field);
        return changed;
    }

    std::size_t observerCount() const {
        std::size_t count = 0;
        for (const auto& entry : entries_) count += entry->observer ? 1 : 0;
        return count;
    }

private:
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace korvel
