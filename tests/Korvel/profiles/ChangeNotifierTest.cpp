/*
 * Tests a notifier that keeps a list of observers for field-change events. observe returns a
 * Subscription, and ending it removes the observer. notify calls the live observers in
 * subscription order. assign stores a value and then notifies according to a NotifyPolicy. The
 * tests also cover observers that end or add subscriptions while being called, and a subscription
 * that outlives its notifier.
 */
#include "Korvel/profiles/ChangeNotifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel::change_notifier_test {
namespace {

enum class Field { name, count };

// Holds a notifier next to the fields it reports on, the way a model owns both.
struct Model {
    ChangeNotifier<Field> changes;
    std::string name;
    int count = 0;
};

TEST(ChangeNotifierTest, AssignmentNotifiesByPolicyAndStoresAlways) {
    const struct {
        const char* label;
        NotifyPolicy policy;
        std::string value;
        bool notified;
    } cases[] = {
        {"equal, skipped", NotifyPolicy::skipEqual, "a", false},
        {"changed", NotifyPolicy::skipEqual, "b", true},
        {"equal, always", NotifyPolicy::always, "a", true},
        {"changed, never", NotifyPolicy::never, "b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Model model;
        model.name = "a";
        std::vector<Field> heard;
        const auto subscription = model.changes.observe([&](Field field) { heard.push_back(field); });

        // The return value says whether the value differed, whatever the policy, and the field is
        // stored in every case. always notifies even for an equal value; never stays silent even
        // for a changed one.
        const bool changed = model.changes.assign(model.name, c.value, Field::name, c.policy);

        EXPECT_EQ(changed, c.value != "a");
        EXPECT_EQ(model.name, c.value);
        EXPECT_EQ(heard, c.notified ? std::vector<Field>{Field::name} : std::vector<Field>{});
    }
}

TEST(ChangeNotifierTest, ObserversHearInOrderUntilTheirSubscriptionEnds) {
    Model model;
    std::vector<std::string> heard;
    auto first = model.changes.observe([&](Field) { heard.push_back("first"); });
    std::optional<ChangeNotifier<Field>::Subscription> second =
        model.changes.observe([&](Field) { heard.push_back("second"); });

    model.changes.notify(Field::count);
    // Resetting the optional destroys the Subscription, which removes the second observer before
    // the next notify.
    second.reset();
    model.changes.notify(Field::count);
    first.reset();
    model.changes.notify(Field::count);

    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "first"}));
    // With both subscriptions ended, no observer remains registered.
    EXPECT_EQ(model.changes.observerCount(), 0u);
}

TEST(ChangeNotifierTest, AnObserverMayEndItsOwnAndOthersSubscriptionsWhileCalled) {
    Model model;
    int laterCalls = 0;
    int selfCalls = 0;
    ChangeNotifier<Field>::Subscription self;
    ChangeNotifier<Field>::Subscription later;
    ChangeNotifier<Field>::Subscription added;
    // During the first notify this observer ends itself and the later one, then subscribes a new
    // observer, all while the notifier is iterating.
    self = model.changes.observe([&](Field) {
        ++selfCalls;
        self.reset();
        later.reset();
        added = model.changes.observe([&](Field) { ++laterCalls; });
    });
    later = model.changes.observe([&](Field) { ++laterCalls; });

    model.changes.notify(Field::name);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(laterCalls, 0) << "an ended subscription is not called, a new one hears only later changes";

    model.changes.notify(Field::name);
    EXPECT_EQ(selfCalls, 1);
    // On the second notify only the added observer runs, since self and later have ended; its
    // single call is the whole of laterCalls.
    EXPECT_EQ(laterCalls, 1);
}

TEST(ChangeNotifierTest, ASubscriptionMayOutliveItsNotifier) {
    ChangeNotifier<Field>::Subscription subscription;
    {
        Model model;
        subscription = model.changes.observe([](Field) {});
    }
    // Ending a subscription after its notifier was destroyed must not reach into the destroyed
    // notifier; the test passes if this reset returns normally.
    subscription.reset();
}

} // namespace
} // namespace korvel::change_notifier_test
