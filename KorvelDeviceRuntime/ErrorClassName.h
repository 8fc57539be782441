#pragma once

#include <exception>
#include <string>

namespace korvel {

// The name of the error's dynamic type without its namespace ("DeviceError", "HIDError"), one
// stable name per type for the diagnostics; "unknown" for a value that is no std::exception.
std::string errorClassName(const std::exception_ptr& error);

} // namespace korvel
