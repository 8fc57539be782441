#include "platform/urls/FileManagerReveal.h"

#include "platform/dbus/BusConnection.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <filesystem>

namespace korvel {
namespace {

// A file manager that is up answers at once; this bounds a hung one.
constexpr uint64_t showItemsTimeoutMicroseconds = 3'000'000;

bool askFileManagerToShow(const std::string& uri, const std::string& busAddress) {
    sd_bus* bus = nullptr;
    if (openBusConnection(WellKnownBus::session, busAddress, &bus) < 0) return false;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result =
        sd_bus_message_new_method_call(bus, &call, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    if (result >= 0) result = sd_bus_message_append(call, "as", 1, uri.c_str());
    // No startup notification id: the file manager raises its window by itself.
    if (result >= 0) result = sd_bus_message_append(call, "s", "");
    if (result >= 0) result = sd_bus_call(bus, call, showItemsTimeoutMicroseconds, &error, &reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}

} // namespace

std::string fileURL(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
                           byte == '/';
        if (plain) {
            url += c;
        } else {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 0x0F];
        }
    }
    return url;
}

FileManagerRevealResult revealInFileManager(const std::string& path,
                                            const std::function<void(const std::string& url)>& openFolder,
                                            const std::string& busAddress) {
    if (path.empty()) return FileManagerRevealResult::nothing;
    if (askFileManagerToShow(fileURL(path), busAddress)) return FileManagerRevealResult::shownSelected;
    if (openFolder) openFolder(fileURL(std::filesystem::path(path).parent_path().string()));
    return FileManagerRevealResult::folderOpened;
}

} // namespace korvel
