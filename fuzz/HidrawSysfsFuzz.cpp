// The hidraw back-end reads a node's properties from the uevent and report_descriptor files of its
// HID device in sysfs when the node cannot be opened. The input is played as those files: uevent
// text, then (after the first NUL byte, if any) the descriptor.
#include "platform/hid/HidrawDevicePropertyReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

using namespace korvel;

namespace {

std::filesystem::path makeDevice() {
    char folder[] = "/tmp/korvel-fuzz-sysfs-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    const std::filesystem::path device = std::filesystem::path(folder) / "hidraw0" / "device";
    std::filesystem::create_directories(device);
    return device;
}

void write(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::filesystem::path device = makeDevice();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const auto uevent = input.substr(0, split);
    const auto descriptor = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    (void)HidrawDevicePropertyReader::parseUevent(uevent);
    (void)HidrawDevicePropertyReader::locationID(uevent);

    write(device / "uevent", uevent);
    write(device / "report_descriptor", descriptor);
    // No node to open: every property comes from the files.
    const HidrawDeviceEnumerating::Node node{"hidraw0", device.parent_path(), {}};
    (void)HidrawDevicePropertyReader::read(node);
    return 0;
}
