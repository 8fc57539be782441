/*
 * Stands in for a desktop notification server on a given D-Bus address so tests can see what gets
 * sent. The constructor connects, registers Notify and GetServerInformation, takes the well-known
 * name and only then starts a thread running serve(). The callbacks run on that thread and append
 * to calls_ under mutex_, which calls() copies from any other thread. The destructor stops and
 * joins that loop before it releases the slot and the bus.
 */
#include "tests/platform/notifications/FakeNotificationServer.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <stdexcept>

namespace korvel::testing {

namespace {

// sd-bus reports failure as a negated errno, so it is negated back for strerror.
void check(int result, const char* what) {
    if (result < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(-result));
}

} // namespace

FakeNotificationServer::FakeNotificationServer(const std::string& busAddress) {
    // Static because sd-bus keeps using the vtable for as long as the object stays registered.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &FakeNotificationServer::onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetServerInformation", "", "ssss", &FakeNotificationServer::onGetServerInformation,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    check(sd_bus_new(&bus_), "sd_bus_new");
    check(sd_bus_set_address(bus_, busAddress.c_str()), "sd_bus_set_address");
    check(sd_bus_set_bus_client(bus_, 1), "sd_bus_set_bus_client");
    check(sd_bus_start(bus_), "sd_bus_start");
    check(sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                   vtable, this),
          "sd_bus_add_object_vtable");
    // Done before the thread starts, so the name is owned when the constructor returns and the bus
    // is used by one thread at a time.
    check(sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0), "sd_bus_request_name");
    thread_ = std::thread([this] { serve(); });
}

FakeNotificationServer::~FakeNotificationServer() {
    // serve() sees this within one wait of at most 50 ms, and the slot and bus are released only
    // after the join.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
}

std::vector<FakeNotificationServer::Call> FakeNotificationServer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeNotificationServer::serve() {
    while (!stopping_) {
        // A positive count means a message was handled and more may be waiting, so the loop goes
        // round again without waiting. An error ends the loop for good.
        const int processed = sd_bus_process(bus_, nullptr);
        if (processed < 0) return;
        if (processed > 0) continue;
        // A short wait bounds how long the destructor waits for this loop to notice it should stop.
        sd_bus_wait(bus_, 50'000);
    }
}

// Only the five leading arguments are read; actions, hints and timeout stay unread in the message.
int FakeNotificationServer::onNotify(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* server = static_cast<FakeNotificationServer*>(self);
    const char* applicationName = nullptr;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    Call call;
    const int result =
        sd_bus_message_read(message, "susss", &applicationName, &call.replacesID, &icon, &summary, &body);
    if (result < 0) return result;
    call.applicationName = applicationName;
    call.summary = summary;
    call.body = body;
    {
        std::lock_guard lock(server->mutex_);
        // A nonzero replacesID is echoed back. Otherwise the counter hands out fresh IDs: 41, then
        // 42, and so on.
        call.returnedID = call.replacesID != 0 ? call.replacesID : server->nextID_++;
        server->calls_.push_back(call);
    }
    return sd_bus_reply_method_return(message, "u", call.returnedID);
}

int FakeNotificationServer::onGetServerInformation(sd_bus_message* message, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(message, "ssss", "fake-notifications", "Korvel tests", "1.0", "1.2");
}

} // namespace korvel::testing
