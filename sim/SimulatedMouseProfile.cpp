/*
 * Builds and queries the fixed description of a simulated mouse. makeDefault fills in the feature
 * table and the control list. The with and without methods each return a changed copy, so a test
 * can derive variants while the source profile stays as it was. featureIndex, control, dpiList and
 * acceptsDPI are read-only lookups over that data. initialState seeds the changeable state from
 * the profile, and validate rejects DPI settings that the 0x2201 list format cannot carry.
 */
#include "sim/SimulatedMouseProfile.h"

#include <algorithm>
#include <stdexcept>

namespace korvel::sim {

namespace {

// Ids that real mice list besides the ones the simulator answers; used to fill large tables.
constexpr uint16_t placeholderFeatureIDs[] = {
    0x0003, 0x0007, 0x0020, 0x0021, 0x00C2, 0x00D0, 0x1802, 0x1803, 0x1806, 0x1811, 0x1814, 0x1815,
    0x1830, 0x1890, 0x1891, 0x18A1, 0x1D4B, 0x1DF3, 0x1E00, 0x1E22, 0x1EB0, 0x1F1F, 0x1F20, 0x2250,
};

} // namespace

SimulatedMouseProfile SimulatedMouseProfile::makeDefault() {
    SimulatedMouseProfile profile;
    // Each entry is id, type and version. Its position in the list is its feature index, so ROOT
    // (0x0000) sits first at index 0.
    profile.features = {
        {0x0000, 0x00, 2}, {0x0001, 0x00, 2}, {0x0005, 0x00, 0}, {0x1004, 0x00, 3}, {0x1B04, 0x00, 5},
        {0x2110, 0x00, 0}, {0x2121, 0x00, 1}, {0x2201, 0x00, 2}, {0x8060, 0x00, 0}, {0x8100, 0x00, 0},
    };
    // Fields follow Control's order: cid, tid, flags, position, group, groupMask, additionalFlags.
    // For example, groupMask 0x03 sets bits 0 and 1, so that control may be remapped to controls
    // of groups 1 and 2.
    profile.controls = {
        {0x0050, 0x0038, 0x01, 0, 1, 0x00, 0x00}, // left click
        {0x0051, 0x0039, 0x01, 0, 1, 0x00, 0x00}, // right click
        {0x0052, 0x003A, 0x71, 0, 2, 0x03, 0x00}, // middle click
        {0x0053, 0x003C, 0x71, 0, 2, 0x03, 0x00}, // back
        {0x0056, 0x003E, 0x71, 0, 2, 0x03, 0x00}, // forward
        {0x00C3, 0x00A9, 0x71, 0, 3, 0x03, 0x01}, // gesture button, raw XY capable
        {0x00C4, 0x00AD, 0x71, 0, 3, 0x03, 0x00}, // mode shift
        {0x00D7, 0x00B4, 0xA0, 0, 4, 0x00, 0x00}, // virtual gesture button
    };
    return profile;
}

// When the table already holds at least `count` entries it is cut, which can drop default features
// too. A count of 0 empties it, ROOT included.
SimulatedMouseProfile SimulatedMouseProfile::withFeatureCount(std::size_t count) const {
    auto profile = *this;
    if (profile.features.size() >= count) {
        profile.features.resize(count);
        return profile;
    }
    std::size_t next = 0;
    uint16_t synthetic = 0x7000;
    while (profile.features.size() < count) {
        // Placeholder ids are taken in table order, then synthetic ids counting up from 0x7000.
        // For example, growing the 10-entry default table to 12 appends 0x0003 and 0x0007.
        uint16_t id = next < std::size(placeholderFeatureIDs) ? placeholderFeatureIDs[next++] : synthetic++;
        // An id already in the table is skipped without adding anything, so the loop may use up
        // several candidates for one new entry.
        if (!profile.featureIndex(id)) profile.features.push_back({id, 0x00, 0});
    }
    return profile;
}

// The new feature's index is the old table size. An id already present leaves the table unchanged
// and ignores `version`.
SimulatedMouseProfile SimulatedMouseProfile::withFeature(uint16_t id, uint8_t version) const {
    auto profile = *this;
    if (!profile.featureIndex(id)) profile.features.push_back({id, 0x00, version});
    return profile;
}

SimulatedMouseProfile SimulatedMouseProfile::withoutFeature(uint16_t id) const {
    auto profile = *this;
    // Every entry with the id goes, and each feature after it moves down one index.
    std::erase_if(profile.features, [id](const Feature& feature) { return feature.id == id; });
    return profile;
}

std::optional<uint8_t> SimulatedMouseProfile::featureIndex(uint16_t id) const {
    // Only the first 256 positions are searched because an index must fit a byte. A feature
    // further down reports as absent.
    for (std::size_t index = 0; index < features.size() && index < 256; ++index) {
        if (features[index].id == id) return static_cast<uint8_t>(index);
    }
    return std::nullopt;
}

const SimulatedMouseProfile::Control* SimulatedMouseProfile::control(uint16_t cid) const {
    auto found = std::find_if(controls.begin(), controls.end(), [cid](const Control& c) { return c.cid == cid; });
    return found == controls.end() ? nullptr : &*found;
}

std::vector<uint16_t> SimulatedMouseProfile::dpiList() const {
    if (!dpiListWords.empty()) return dpiListWords;
    // With the defaults this gives 200, 0xE032, 8000, since 0xE000 | 50 is 0xE032.
    return {dpiMinimum, static_cast<uint16_t>(0xE000 | dpiStep), dpiMaximum};
}

bool SimulatedMouseProfile::acceptsDPI(uint16_t dpi) const {
    const auto words = dpiList();
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] < 0xE000) {
            if (words[i] == dpi) return true;
            continue;
        }
        // A step word needs a value on each side to form a range. A step word at either end of the
        // list is ignored.
        if (i == 0 || i + 1 == words.size()) continue;
        const int from = words[i - 1];
        const int to = words[i + 1];
        const int step = words[i] & 0x1FFF;
        // Example with 200, 0xE032, 8000: 1000 passes because (1000 - 200) % 50 is 0, while 1025
        // fails. The 0xE000 word that would make the step 0 is rejected by validate.
        if (dpi >= from && dpi <= to && (dpi - from) % step == 0) return true;
    }
    return false;
}

void SimulatedMouseProfile::validate() const {
    // The step is only checked when no explicit list replaces the single range.
    if (dpiListWords.empty() && (dpiStep == 0 || dpiStep > 0x1FFF))
        throw std::invalid_argument("simulated mouse: DPI step must be 1 to 0x1FFF");
    if (dpiListWords.size() > 7) throw std::invalid_argument("simulated mouse: DPI list longer than one reply");
    for (const auto word : dpiListWords) {
        if (word == 0 || word == 0xE000) throw std::invalid_argument("simulated mouse: DPI list word of 0 or step 0");
    }
}

SimulatedMouseState SimulatedMouseProfile::initialState() const {
    SimulatedMouseState state;
    state.dpi = dpiDefault;
    // Sensor 0's resolution lives in state.dpi. The map gets indices 1 to dpiSensorCount - 1, so a
    // count of 1 leaves it empty.
    for (uint8_t sensor = 1; sensor < dpiSensorCount; ++sensor) state.otherSensorDPI[sensor] = dpiDefault;
    // Every listed control starts undiverted and not remapped.
    for (const auto& control : controls) state.controls[control.cid] = {};
    return state;
}

} // namespace korvel::sim
