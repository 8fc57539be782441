#pragma once

#include "platform/hid/IOResult.h"
#include "platform/hid/IOReturn.h"

#include <exception>
#include <string>

namespace korvel {

// The transport's error, with the text shown to the user.
class HIDError : public std::exception {
public:
    enum class Code { openFailed, reportSendFailed, timeout, alreadyResumed, circuitOpen, closed };

    static HIDError openFailed(IOResult result) { return HIDError(Code::openFailed, std::move(result)); }
    static HIDError reportSendFailed(IOResult result) { return HIDError(Code::reportSendFailed, std::move(result)); }
    static HIDError timeout() { return HIDError(Code::timeout); }
    static HIDError alreadyResumed() { return HIDError(Code::alreadyResumed); }
    static HIDError circuitOpen() { return HIDError(Code::circuitOpen); }
    static HIDError closed() { return HIDError(Code::closed); }

    Code code() const { return code_; }
    // The system result of openFailed and reportSendFailed; 0 otherwise.
    IOReturn ioReturn() const { return result_.code; }
    // The errno behind it as the system gave it; 0 when none.
    int systemError() const { return result_.systemError; }
    // The device node it was asked of; empty when none.
    const std::string& node() const { return result_.node; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const HIDError& other) const {
        return code_ == other.code_ && result_.code == other.result_.code &&
               result_.systemError == other.result_.systemError && result_.node == other.result_.node;
    }

    // The errno's meaning and name ("device or resource busy (EBUSY)"); without an errno, the one
    // the result stands for, or "error <value>" when it stands for none we know.
    static std::string reasonText(const IOResult& result);

private:
    explicit HIDError(Code code, IOResult result = {});

    Code code_;
    IOResult result_;
    std::string text_;
};

} // namespace korvel
