#pragma once

#include <exception>
#include <string>

namespace korvel {

// The caller's pre-send check, or the task's cancellation check, failed: nothing was sent.
class HIDAuthorizedReportNotSent : public std::exception {
public:
    explicit HIDAuthorizedReportNotSent(std::exception_ptr underlying);

    const std::exception_ptr& underlying() const { return underlying_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::exception_ptr underlying_;
    std::string text_;
};

} // namespace korvel
