/*
 * Checks the wake-recovery lifecycle event and the result built from it. The tests cover kind text
 * conversion, the short transport identity hash, and the cap of 50 kept events. They also check
 * that JSON round-trips exactly while missing, out-of-range or wrongly typed members are rejected.
 * completed() builds one fully filled event that most tests start from. The last test checks
 * WakeRecoveryResult, which copies part of a completed event and needs both generation and the
 * matched receiver list in JSON.
 */
#include "KorvelServices/WakeRecoveryLifecycleEvent.h"
#include "KorvelServices/JSONDecodingError.h"
#include "KorvelServices/WakeRecoveryResult.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korvel::wake_recovery_lifecycle_event_test {
namespace {

using nlohmann::json;
using namespace std::chrono;
using Event = WakeRecoveryLifecycleEvent;
using Kind = Event::Kind;

// Includes a sub-second part so the round trip shows that precision is kept.
const system_clock::time_point capturedAt = sys_days(year(2026) / 3 / 1) + hours(7) + microseconds(1234567);

// Positional aggregate with two optionals left empty, one of them stage, as the JSON test shows.
// Its hash text is the same expected value reused in the result test.
Event completed() {
    return {Kind::completed,
            capturedAt,
            7,
            1234,
            0x4082,
            0xC52B,
            2,
            {0xC52B, 0xC548},
            0x4082,
            2,
            "stable",
            "BA7816BF8F01CFEA",
            std::nullopt,
            std::nullopt,
            2};
}

TEST(WakeRecoveryLifecycleEventTest, KindTexts) {
    // Each kind round-trips through its text. Conversion is case sensitive, so "Started" fails,
    // and unknown text such as "cancelled" gives no kind.
    for (const auto kind : {Kind::started, Kind::completed, Kind::failed}) {
        EXPECT_EQ(Event::kindFromText(Event::kindText(kind)), kind);
    }
    EXPECT_EQ(Event::kindText(Kind::failed), "failed");
    EXPECT_EQ(Event::kindFromText("Started"), std::nullopt);
    EXPECT_EQ(Event::kindFromText("cancelled"), std::nullopt);
}

TEST(WakeRecoveryLifecycleEventTest, TransportIdentityHash) {
    // A fixed input must give a fixed hash text, and empty or absent input gives no hash. Any
    // other input yields 16 uppercase hex characters.
    EXPECT_EQ(Event::transportIdentityHashOf(std::string("abc")), "BA7816BF8F01CFEA");
    EXPECT_EQ(Event::transportIdentityHashOf(std::string("")), std::nullopt);
    EXPECT_EQ(Event::transportIdentityHashOf(std::nullopt), std::nullopt);
    const auto hash = Event::transportIdentityHashOf(std::string("hid:00000000DEADBEEF"));
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->size(), 16u);
    EXPECT_EQ(hash->find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(WakeRecoveryLifecycleEventTest, KeepsTheNewest50) {
    std::vector<Event> events;
    // 51 appends with generation 0 to 50: the oldest is dropped, leaving generations 1 through 50.
    for (int i = 0; i < 51; ++i) {
        auto event = completed();
        event.generation = i;
        Event::append(events, event);
    }
    ASSERT_EQ(events.size(), 50u);
    EXPECT_EQ(events.front().generation, 1);
    EXPECT_EQ(events.back().generation, 50);
}

TEST(WakeRecoveryLifecycleEventTest, JSONRoundTripsAndIsStrict) {
    const Event event = completed();
    const json written = event.toJSON();
    EXPECT_EQ(written["kind"], "completed");
    // Matched receiver IDs are written as plain numbers, and the empty stage is left out.
    EXPECT_EQ(written["matchedReceiverProductIDs"], json({0xC52B, 0xC548}));
    EXPECT_FALSE(written.contains("stage"));
    EXPECT_EQ(Event::fromJSON(json::parse(written.dump())), event);

    // A default event with only capturedAt set must also round-trip.
    Event started;
    started.capturedAt = capturedAt;
    EXPECT_EQ(Event::fromJSON(started.toJSON()), started);

    const std::optional<json> removed;
    const struct {
        const char* name;
        const char* key;
        std::optional<json> value;
        // decodes marks the edits the decoder must accept: slot 255, a null optional, and an
        // unknown member, which is ignored. Slots 256 and -1 and product IDs above 65535 are
        // rejected.
        bool decodes;
    } cases[] = {
        {"unknown kind", "kind", "cancelled", false},
        {"kind missing", "kind", removed, false},
        {"matched list missing", "matchedReceiverProductIDs", removed, false},
        {"matched id above 65535", "matchedReceiverProductIDs", json::array({65536}), false},
        {"generation missing", "generation", removed, false},
        {"capturedAt missing", "capturedAt", removed, false},
        {"slot 256", "previousSlot", 256, false},
        {"slot 255", "adoptedSlot", 255, true},
        {"slot negative", "adoptedSlot", -1, false},
        {"product id above 65535", "previousTargetProductID", 65536, false},
        {"optional null", "stage", json(nullptr), true},
        {"elapsed as text", "elapsedMilliseconds", "1234", false},
        {"unknown member", "note", "ignored", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json input = written;
        if (c.value) {
            input[c.key] = *c.value;
        } else {
            input.erase(c.key);
        }
        if (c.decodes) {
            EXPECT_NO_THROW(Event::fromJSON(input));
        } else {
            EXPECT_THROW(Event::fromJSON(input), JSONDecodingError);
        }
    }
}

TEST(WakeRecoveryResultTest, CarriesTheCompletedEventsValues) {
    const auto result = WakeRecoveryResult::fromCompletedEvent(completed());
    // The result takes the generation, the matched IDs, the 0x4082 product ID, slot 2, the quality
    // and the hash from the event, and drops the rest.
    const WakeRecoveryResult expected{7, {0xC52B, 0xC548}, 0x4082, 2, "stable", "BA7816BF8F01CFEA"};
    EXPECT_EQ(result, expected);
    EXPECT_EQ(WakeRecoveryResult::fromJSON(json::parse(result.toJSON().dump())), result);

    const WakeRecoveryResult bare{1, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // Empty optionals are left out, while the empty matched list is still written.
    EXPECT_EQ(bare.toJSON(), json::parse(R"({"generation":1,"matchedReceiverProductIDs":[]})"));
    // Each of the two required keys is needed on its own.
    EXPECT_THROW(WakeRecoveryResult::fromJSON({{"generation", 1}}), JSONDecodingError);
    EXPECT_THROW(WakeRecoveryResult::fromJSON({{"matchedReceiverProductIDs", json::array()}}), JSONDecodingError);
}

} // namespace
} // namespace korvel::wake_recovery_lifecycle_event_test
