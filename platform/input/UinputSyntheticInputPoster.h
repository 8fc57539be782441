#pragma once

#include "platform/input/SyntheticInputPosting.h"

#include <optional>
#include <string>

struct libevdev_uinput;

namespace korvel {

// Posts through one virtual input device made with uinput (libevdev): the keyboard keys, the
// media keys and the left, right, middle, side and extra mouse buttons. The device is made on the
// first post (or by open()) and lives as long as the poster. Confined to one thread.
class UinputSyntheticInputPoster final : public SyntheticInputPosting {
public:
    static constexpr const char* defaultNodePath = "/dev/uinput";
    static constexpr const char* deviceName = "Korvel virtual input";

    explicit UinputSyntheticInputPoster(std::string uinputNodePath = defaultNodePath);
    ~UinputSyntheticInputPoster() override;

    UinputSyntheticInputPoster(const UinputSyntheticInputPoster&) = delete;
    UinputSyntheticInputPoster& operator=(const UinputSyntheticInputPoster&) = delete;

    bool isTrusted() const override;
    bool postKey(uint16_t code, bool down) override;

    // Makes the virtual device now, unless it exists. A desktop takes a moment to pick up a new
    // device and drops what it posts before that, so its owner opens it early.
    bool open();
    // The evdev node of the virtual device, once it exists.
    std::optional<std::string> deviceNode() const;

private:
    std::string nodePath_;
    int fd_ = -1; // the device lasts while this stays open
    libevdev_uinput* device_ = nullptr;
};

} // namespace korvel
