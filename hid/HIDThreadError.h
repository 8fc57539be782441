#pragma once

#include <exception>
#include <string>

namespace korvel {

// Failures of starting or retiring the HID thread.
class HIDThreadError : public std::exception {
public:
    enum class Code { runLoopUnavailable, callbackDrainTimedOut };

    static HIDThreadError runLoopUnavailable() { return HIDThreadError(Code::runLoopUnavailable); }
    static HIDThreadError callbackDrainTimedOut() { return HIDThreadError(Code::callbackDrainTimedOut); }

    Code code() const { return code_; }

    // For logs.
    const char* description() const;
    // For the user.
    const char* what() const noexcept override;

    bool operator==(const HIDThreadError& other) const { return code_ == other.code_; }

private:
    explicit HIDThreadError(Code code) : code_(code) {}
    Code code_;
};

} // namespace korvel
