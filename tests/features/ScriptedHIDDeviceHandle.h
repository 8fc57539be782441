#pragma once

#include "concurrency/Task.h"
#include "hid/HIDDeviceHandle.h"
#include "hid/HIDError.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace korvel::testing {

// A device handle for use-case tests: it logs every request and answers from a script (canned
// replies or errors, in order), then from a responder. A request neither answers fails the test
// (and times out, so the use case still ends): a silent device is scripted with timeOutEverything.
// It answers at once, so a test drives the use case to its end with one poll.
class ScriptedHIDDeviceHandle final : public HIDDeviceHandle {
public:
    struct Request {
        HIDReport report;
        std::optional<Duration> timeout;
    };
    using Responder = std::function<HIDReport(const HIDReport& request)>; // may throw

    void reply(HIDReport report) { script_.emplace_back(std::move(report)); }
    void fail(std::exception_ptr error) { script_.emplace_back(std::move(error)); }
    template <typename Error>
    void fail(Error error) {
        fail(std::make_exception_ptr(std::move(error)));
    }
    void timeOut() { fail(HIDError::timeout()); }
    void respondWith(Responder responder) { responder_ = std::move(responder); }
    // A device that never answers: every request past the script times out.
    void timeOutEverything() {
        respondWith([](const HIDReport&) -> HIDReport { throw HIDError::timeout(); });
    }

    const std::vector<Request>& requests() const { return requests_; }
    std::vector<HIDReport> sentReports() const {
        std::vector<HIDReport> reports;
        for (const auto& request : requests_) reports.push_back(request.report);
        return reports;
    }

    using HIDDeviceHandle::sendReport;
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout) override {
        requests_.push_back(Request{report, timeout});
        // Like a real device, the answer comes later: other work (a cancellation) may run meanwhile.
        auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
        auto outcome = next(report);
        if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
        co_return std::get<HIDReport>(std::move(outcome));
    }

    HIDInputReportStream inputReports() override {
        auto [stream, continuation] = HIDInputReportStream::make(StreamBuffering::newest(128));
        streams_.push_back(continuation);
        return std::move(stream);
    }
    void pushInputReport(const HIDReport& report) {
        const HIDInputReport shared(report);
        for (const auto& stream : streams_) stream.yield(shared);
    }

    void close() override {
        closed = true;
        for (const auto& stream : streams_) stream.finish();
    }
    bool closed = false;

private:
    std::variant<HIDReport, std::exception_ptr> next(const HIDReport& request) {
        if (!script_.empty()) {
            auto outcome = std::move(script_.front());
            script_.pop_front();
            return outcome;
        }
        if (responder_) {
            try {
                return responder_(request);
            } catch (...) {
                return std::current_exception();
            }
        }
        ADD_FAILURE() << "unscripted request " << describe(request);
        return std::make_exception_ptr(HIDError::timeout());
    }

    static std::string describe(const HIDReport& report) {
        std::string text;
        for (const auto byte : report) {
            static constexpr char digits[] = "0123456789ABCDEF";
            if (!text.empty()) text += ' ';
            text += digits[byte >> 4];
            text += digits[byte & 0x0F];
        }
        return text;
    }

    std::deque<std::variant<HIDReport, std::exception_ptr>> script_;
    Responder responder_;
    std::vector<Request> requests_;
    std::vector<HIDInputReportStream::Continuation> streams_;
};

// Runs a use-case coroutine to its end on a private loop; the scripted handle answers at once.
template <typename T>
T runToEnd(asio::awaitable<T> operation) {
    asio::io_context io;
    auto task = spawnTask(io.get_executor(), std::move(operation));
    io.run();
    std::optional<T> value;
    std::exception_ptr error;
    spawnTask(io.get_executor(),
              [](Task<T> t, std::optional<T>& out, std::exception_ptr& failure) -> asio::awaitable<void> {
                  try {
                      auto result = co_await t.value();
                      out.emplace(std::move(result));
                  } catch (...) {
                      failure = std::current_exception();
                  }
              }(task, value, error));
    io.restart();
    io.run();
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

inline void runToEnd(asio::awaitable<void> operation) {
    asio::io_context io;
    std::exception_ptr error;
    spawnTask(io.get_executor(), [](asio::awaitable<void> op, std::exception_ptr& failure) -> asio::awaitable<void> {
        try {
            co_await std::move(op);
        } catch (...) {
            failure = std::current_exception();
        }
    }(std::move(operation), error));
    io.run();
    if (error) std::rethrow_exception(error);
}

// A 20-byte long HID++ 2.0 report.
inline HIDReport longReport(std::initializer_list<uint8_t> head) {
    HIDReport report(20, 0);
    std::copy(head.begin(), head.end(), report.begin());
    return report;
}

} // namespace korvel::testing
