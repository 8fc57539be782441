/*
 * Connects to a bus at a given address as a client, optionally owning the logind name, and sends
 * PrepareForSleep-style signals built from a Signal. Any negative sd-bus result throws
 * std::runtime_error naming the call and the errno text. After each signal, send waits for a
 * method round trip to the bus daemon before returning. The destructor flushes the connection and
 * closes it.
 */
#include "tests/support/FakeLogindPeer.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace korvel::testing {

namespace {

void fakeLogindCheck(int result, const char* what) {
    // sd-bus returns errors as negative errno values, hence the negation before strerror.
    if (result < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(-result));
}

} // namespace

FakeLogindPeer::FakeLogindPeer(const std::string& busAddress, bool ownsLogindName) {
    fakeLogindCheck(sd_bus_new(&bus_), "sd_bus_new");
    fakeLogindCheck(sd_bus_set_address(bus_, busAddress.c_str()), "sd_bus_set_address");
    fakeLogindCheck(sd_bus_set_bus_client(bus_, 1), "sd_bus_set_bus_client");
    fakeLogindCheck(sd_bus_start(bus_), "sd_bus_start");
    if (ownsLogindName) fakeLogindCheck(sd_bus_request_name(bus_, "org.freedesktop.login1", 0), "sd_bus_request_name");
}

FakeLogindPeer::~FakeLogindPeer() { sd_bus_flush_close_unref(bus_); }

void FakeLogindPeer::prepareForSleep(bool start) { send(Signal{}, start); }

void FakeLogindPeer::send(const Signal& signal, bool start) {
    sd_bus_message* raw = nullptr;
    fakeLogindCheck(
        sd_bus_message_new_signal(bus_, &raw, signal.path.c_str(), signal.interface.c_str(), signal.member.c_str()),
        "sd_bus_message_new_signal");
    // Owned from here on, so an exception below does not leak the message.
    std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> message(raw, &sd_bus_message_unref);
    if (!signal.destination.empty()) {
        fakeLogindCheck(sd_bus_message_set_destination(message.get(), signal.destination.c_str()),
                        "sd_bus_message_set_destination");
    }
    // Only "s" sends text; any other signature sends the value as a boolean.
    if (signal.signature == "s") {
        fakeLogindCheck(sd_bus_message_append(message.get(), "s", start ? "true" : "false"), "sd_bus_message_append");
    } else {
        fakeLogindCheck(sd_bus_message_append(message.get(), "b", int(start)), "sd_bus_message_append");
    }
    fakeLogindCheck(sd_bus_send(bus_, message.get(), nullptr), "sd_bus_send");
    // The bus handles one connection's messages in order: once it answered a later call, it has
    // queued the signal for its receivers.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "GetId", &error, &reply, "");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // Checked only after the reply and error were released, so a failed call leaks neither.
    fakeLogindCheck(result, "GetId");
}

std::string FakeLogindPeer::uniqueName() const {
    const char* name = nullptr;
    fakeLogindCheck(sd_bus_get_unique_name(bus_, &name), "sd_bus_get_unique_name");
    return name;
}

std::vector<std::string> FakeLogindPeer::connectedUniqueNames() {
    char** names = nullptr;
    fakeLogindCheck(sd_bus_list_names(bus_, &names, nullptr), "sd_bus_list_names");
    std::vector<std::string> unique;
    for (char** name = names; name && *name; ++name) {
        // Unique names start with ':'; well-known names are skipped but still freed.
        if ((*name)[0] == ':') unique.emplace_back(*name);
        std::free(*name);
    }
    std::free(names);
    return unique;
}

} // namespace korvel::testing
