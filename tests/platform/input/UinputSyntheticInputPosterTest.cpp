/*
 * Tests UinputSyntheticInputPoster, which posts key and button events through a uinput node.
 * First, a missing or unusable node must make every call fail. Then a round trip opens the created
 * virtual device through libevdev and reads the posted presses and releases back. The round trip
 * is skipped when the user cannot write /dev/uinput or cannot read the new evdev node.
 */
#include "platform/input/UinputSyntheticInputPoster.h"

#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace korvel::uinput_synthetic_input_poster_test {
namespace {

// isTrusted follows write access to the node path, so a plain file counts as trusted; still,
// open() and postKey() fail and no device node is reported.
TEST(UinputSyntheticInputPosterTest, PostsNothingWithoutAUsableUinputNode) {
    testing::TemporaryFolder folder;
    const auto plainFile = folder.path() / "not-uinput";
    // Creates the empty file the second case points at.
    std::ofstream(plainFile) << "";

    const struct {
        const char* name;
        std::string node;
        bool trusted;
    } cases[] = {
        {"no node", (folder.path() / "missing").string(), false},
        // Writable, so "trusted", but no uinput device can be made on it.
        {"a plain file", plainFile.string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UinputSyntheticInputPoster poster(c.node);
        EXPECT_EQ(poster.isTrusted(), c.trusted);
        EXPECT_FALSE(poster.postKey(KEY_A, true));
        EXPECT_FALSE(poster.open());
        EXPECT_EQ(poster.deviceNode(), std::nullopt);
    }
}

struct KeyEvent {
    uint16_t code;
    int value;
    bool operator==(const KeyEvent&) const = default;
};

// Reads key events from the evdev node until `count` arrived or nothing came for two seconds.
std::vector<KeyEvent> readKeyEvents(libevdev* device, int fd, std::size_t count) {
    std::vector<KeyEvent> events;
    while (events.size() < count) {
        pollfd waiting{fd, POLLIN, 0};
        // Waits up to 2000 ms; a timeout or error ends the read early with whatever has arrived.
        if (::poll(&waiting, 1, 2000) <= 0) break;
        input_event event{};
        // Drains every queued event, keeping only EV_KEY and dropping sync reports; one batch can
        // push the total past count.
        while (libevdev_next_event(device, LIBEVDEV_READ_FLAG_NORMAL, &event) == LIBEVDEV_READ_STATUS_SUCCESS) {
            if (event.type == EV_KEY) events.push_back({event.code, event.value});
        }
    }
    return events;
}

TEST(UinputSyntheticInputPosterTest, RoundTripThroughARealUinputDevice) {
    if (::access(UinputSyntheticInputPoster::defaultNodePath, W_OK) != 0) {
        GTEST_SKIP() << "/dev/uinput is missing or not writable for this user, so no virtual input device can be "
                        "made here; the packaged udev rule grants it to the user at the seat";
    }
    UinputSyntheticInputPoster poster;
    ASSERT_TRUE(poster.isTrusted());
    ASSERT_TRUE(poster.open());
    const auto node = poster.deviceNode();
    ASSERT_TRUE(node.has_value());

    // Non-blocking, so libevdev_next_event returns instead of waiting; the poll in readKeyEvents
    // does the waiting.
    const int fd = ::open(node->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        GTEST_SKIP() << "the virtual device's node " << *node
                     << " is not readable for this user (evdev nodes belong to the input group), so its events "
                        "cannot be read back here";
    }
    ASSERT_GE(fd, 0) << "cannot open " << *node << ": " << std::strerror(errno);
    libevdev* device = nullptr;
    ASSERT_EQ(libevdev_new_from_fd(fd, &device), 0);
    // The virtual device must carry the poster's name and advertise each listed keyboard and mouse
    // button code.
    EXPECT_STREQ(libevdev_get_name(device), UinputSyntheticInputPoster::deviceName);
    for (const unsigned int code : {KEY_LEFTMETA, KEY_BACKSPACE, KEY_VOLUMEUP, KEY_PLAYPAUSE, BTN_LEFT, BTN_RIGHT,
                                    BTN_MIDDLE, BTN_SIDE, BTN_EXTRA}) {
        EXPECT_TRUE(libevdev_has_event_code(device, EV_KEY, code)) << code;
    }

    // Keys no desktop binds, so the run types and clicks nothing into the session.
    EXPECT_TRUE(poster.postKey(KEY_F24, true));
    EXPECT_TRUE(poster.postKey(KEY_F24, false));
    EXPECT_TRUE(poster.postKey(BTN_TASK, true));
    EXPECT_TRUE(poster.postKey(BTN_TASK, false));
    // Value 1 is a press and 0 a release, in the order they were posted.
    const std::vector<KeyEvent> expected{{KEY_F24, 1}, {KEY_F24, 0}, {BTN_TASK, 1}, {BTN_TASK, 0}};
    EXPECT_EQ(readKeyEvents(device, fd, expected.size()), expected);

    // libevdev does not close the descriptor, so the context is freed first and the fd closed
    // separately.
    libevdev_free(device);
    ::close(fd);
}

} // namespace
} // namespace korvel::uinput_synthetic_input_poster_test
