#include "hid/HIDAuthorizedReportNotSent.h"

#include "hid/ExceptionText.h"

namespace korvel {

// The underlying error's own text is what the user needs to see.
HIDAuthorizedReportNotSent::HIDAuthorizedReportNotSent(std::exception_ptr underlying)
    : underlying_(std::move(underlying)),
      text_(exceptionText(underlying_, "The report was not sent.")) {}

} // namespace korvel
