/*
 * Serves ShowItems on a bus connection of its own. The constructor connects, registers the object
 * and takes the name, then a thread runs serve, which dispatches calls to onShowItems and answers
 * any held ones once holding_ is cleared. onShowItems records each call under the mutex for
 * calls() and either replies at once or keeps a reference to the message for later.
 */
#include "tests/platform/urls/FakeFileManager.h"

#include <cstring>
#include <stdexcept>

namespace korvel::testing {
namespace {

void checkFileManagerCall(int result, const char* what) {
    // sd-bus reports failure as a negative errno, hence strerror(-result).
    if (result < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(-result));
}

} // namespace

FakeFileManager::FakeFileManager(const std::string& busAddress) {
    // Static and shared by every instance; this goes in as userdata, which is how onShowItems
    // finds its manager.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ShowItems", "ass", "", &FakeFileManager::onShowItems, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    checkFileManagerCall(sd_bus_new(&bus_), "sd_bus_new");
    checkFileManagerCall(sd_bus_set_address(bus_, busAddress.c_str()), "sd_bus_set_address");
    checkFileManagerCall(sd_bus_set_bus_client(bus_, 1), "sd_bus_set_bus_client");
    checkFileManagerCall(sd_bus_start(bus_), "sd_bus_start");
    // Registered before the name is requested, so a caller that finds the name finds the object
    // behind it.
    checkFileManagerCall(sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", vtable, this),
                         "sd_bus_add_object_vtable");
    checkFileManagerCall(sd_bus_request_name(bus_, "org.freedesktop.FileManager1", 0), "sd_bus_request_name");
    thread_ = std::thread([this] { serve(); });
}

FakeFileManager::~FakeFileManager() {
    // serve sees the flag within one 50 ms wait; after the join only this thread touches
    // heldCalls_, which are dropped without a reply.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto* call : heldCalls_) sd_bus_message_unref(call);
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
}

std::vector<FakeFileManager::Call> FakeFileManager::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeFileManager::holdReplies() { holding_ = true; }

void FakeFileManager::releaseReplies() { holding_ = false; }

void FakeFileManager::answerHeldCalls() {
    for (auto* call : heldCalls_) {
        sd_bus_reply_method_return(call, "");
        sd_bus_message_unref(call);
    }
    heldCalls_.clear();
}

void FakeFileManager::serve() {
    while (!stopping_) {
        // Held calls are answered at the top of each turn, so releaseReplies takes effect within
        // one wait.
        if (!holding_ && !heldCalls_.empty()) answerHeldCalls();
        const int processed = sd_bus_process(bus_, nullptr);
        if (processed < 0) return;
        if (processed > 0) continue;
        // A short wait bounds how long the destructor waits for this loop to notice it should stop.
        sd_bus_wait(bus_, 50'000);
    }
}

int FakeFileManager::onShowItems(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* manager = static_cast<FakeFileManager*>(self);
    Call call;
    int result = sd_bus_message_enter_container(message, 'a', "s");
    if (result < 0) return result;
    const char* uri = nullptr;
    while ((result = sd_bus_message_read(message, "s", &uri)) > 0) call.uris.emplace_back(uri);
    if (result < 0) return result;
    result = sd_bus_message_exit_container(message);
    if (result < 0) return result;
    const char* startupID = nullptr;
    result = sd_bus_message_read(message, "s", &startupID);
    if (result < 0) return result;
    call.startupID = startupID;
    {
        std::lock_guard lock(manager->mutex_);
        manager->calls_.push_back(std::move(call));
    }
    if (manager->holding_) {
        // The added reference keeps the message alive past the handler; returning 1 without a
        // reply leaves the caller waiting.
        manager->heldCalls_.push_back(sd_bus_message_ref(message));
        return 1;
    }
    return sd_bus_reply_method_return(message, "");
}

} // namespace korvel::testing
