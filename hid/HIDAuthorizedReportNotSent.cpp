#include "hid/HIDAuthorizedReportNotSent.h"

namespace korvel {

HIDAuthorizedReportNotSent::HIDAuthorizedReportNotSent(std::exception_ptr underlying)
    : underlying_(std::move(underlying)) {
    // The underlying error's own text is what the user needs to see.
    try {
        if (underlying_) std::rethrow_exception(underlying_);
    } catch (const std::exception& e) {
        text_ = e.what();
    } catch (...) {
        text_ = "The report was not sent.";
    }
}

} // namespace korvel
