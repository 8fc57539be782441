/*
 * Supplies HID test doubles: a system device that answers only property lookups, a factory
 * wrapping it in a HIDDeviceRef, and two handles that refuse to send reports. Each double throws
 * std::logic_error on any operation a test must not reach, so stray I/O fails the test instead of
 * passing silently. The quiet handle differs from the inert one by handing out input streams that
 * never receive a report.
 */
#pragma once

#include "hid/HIDDeviceHandle.h"
#include "hid/HIDDeviceRef.h"
#include "platform/hid/HIDPropertyValue.h"
#include "platform/hid/HIDSystemDevice.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::testing {

// A system HID device that only answers property questions; any I/O fails the test loudly.
class PropertyOnlyHIDSystemDevice final : public HIDSystemDevice {
public:
    // With no properties given, every lookup returns nullopt.
    explicit PropertyOnlyHIDSystemDevice(std::map<std::string, HIDPropertyValue> properties = {})
        : properties_(std::move(properties)) {}

    std::optional<HIDPropertyValue> property(std::string_view key) const override {
        // The string_view key is copied into a std::string because the map's default comparator,
        // std::less<std::string>, offers no heterogeneous lookup.
        const auto found = properties_.find(std::string(key));
        if (found == properties_.end()) return std::nullopt;
        return found->second;
    }
    IOResult open() override { throw std::logic_error("test device opened"); }
    IOReturn close() override { throw std::logic_error("test device closed"); }
    IOResult setOutputReport(std::span<const uint8_t>) override { throw std::logic_error("test device written"); }
    // Callback registration and run-loop scheduling are accepted and ignored, so code that only
    // sets them up can proceed without I/O.
    void registerInputReportCallback(std::size_t, InputReportCallback) override {}
    void schedule(HIDRunLoop&) override {}
    void unschedule(HIDRunLoop&) override {}

private:
    std::map<std::string, HIDPropertyValue> properties_;
};

inline HIDDeviceRef makeDeviceRef(std::map<std::string, HIDPropertyValue> properties = {}) {
    return HIDDeviceRef(std::make_shared<PropertyOnlyHIDSystemDevice>(std::move(properties)));
}

// A handle that must never be used for I/O: tests that only compare handles by identity.
class InertHIDDeviceHandle final : public HIDDeviceHandle {
public:
    using HIDDeviceHandle::sendReport;
    // The using declaration above keeps the base class's other sendReport overloads visible beside
    // this override.
    asio::awaitable<HIDReport> sendReport(HIDReport, std::optional<Duration>) override {
        throw std::logic_error("inert handle sent a report");
    }
    HIDInputReportStream inputReports() override { throw std::logic_error("inert handle asked for reports"); }
    void close() override {}
};

// Sends nothing either, but may be listened to: its reports never come.
class QuietHIDDeviceHandle final : public HIDDeviceHandle {
public:
    using HIDDeviceHandle::sendReport;
    asio::awaitable<HIDReport> sendReport(HIDReport, std::optional<Duration>) override {
        throw std::logic_error("quiet handle sent a report");
    }
    HIDInputReportStream inputReports() override {
        // Each call makes a new stream that buffers only the newest report. Its continuation is
        // kept in listeners_ and never fed, so the stream yields nothing.
        auto [stream, continuation] = HIDInputReportStream::make(StreamBuffering::newest(1));
        listeners_.push_back(std::move(continuation));
        return std::move(stream);
    }
    void close() override {}

private:
    // Holds every continuation handed out; nothing writes to them.
    std::vector<HIDInputReportStream::Continuation> listeners_;
};

} // namespace korvel::testing
