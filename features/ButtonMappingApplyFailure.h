#pragma once

#include "hid/ExceptionText.h"

#include <exception>
#include <string>

namespace korvel {

// A button write of a profile application failed; tells the undo whether the buttons need writing back.
class ButtonMappingApplyFailure : public std::exception {
public:
    ButtonMappingApplyFailure(std::exception_ptr underlying, bool mayHaveMutatedHardware)
        : underlying_(std::move(underlying)),
          mayHaveMutatedHardware_(mayHaveMutatedHardware),
          text_(exceptionText(underlying_, "button write failed")) {}

    const std::exception_ptr& underlying() const { return underlying_; }
    // A button write may have changed the device before the failure.
    bool mayHaveMutatedHardware() const { return mayHaveMutatedHardware_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::exception_ptr underlying_;
    bool mayHaveMutatedHardware_;
    std::string text_;
};

} // namespace korvel
