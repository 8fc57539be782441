#pragma once

#include "platform/hid/IOReturn.h"

#include <exception>
#include <string>

namespace korvel {

// The transport's error, with the text shown to the user.
class HIDError : public std::exception {
public:
    enum class Code { openFailed, reportSendFailed, timeout, alreadyResumed, circuitOpen, closed };

    static HIDError openFailed(IOReturn code) { return HIDError(Code::openFailed, code); }
    static HIDError reportSendFailed(IOReturn code) { return HIDError(Code::reportSendFailed, code); }
    static HIDError timeout() { return HIDError(Code::timeout); }
    static HIDError alreadyResumed() { return HIDError(Code::alreadyResumed); }
    static HIDError circuitOpen() { return HIDError(Code::circuitOpen); }
    static HIDError closed() { return HIDError(Code::closed); }

    Code code() const { return code_; }
    // The system result of openFailed and reportSendFailed; 0 otherwise.
    IOReturn ioReturn() const { return ioReturn_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const HIDError& other) const { return code_ == other.code_ && ioReturn_ == other.ioReturn_; }

    // The errno's meaning and name ("permission denied (EACCES)"), or "error <value>" when the
    // result stands for none we know.
    static std::string reasonText(IOReturn code);

private:
    explicit HIDError(Code code, IOReturn ioReturn = 0);

    Code code_;
    IOReturn ioReturn_;
    std::string text_;
};

} // namespace korvel
