/*
 * Gets a captured exception's dynamic type name by rethrowing it into a std::exception handler,
 * demangling typeid's name with the C++ ABI call, and cutting everything up to the last "::", so
 * korvel::DeviceError becomes DeviceError.
 */
#include "KorvelDeviceRuntime/ErrorClassName.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace korvel {

std::string errorClassName(const std::exception_ptr& error) {
    const char* mangled = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        mangled = typeid(caught).name();
    } catch (...) {
        return "unknown";
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // If demangling fails, the raw mangled name is used.
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

} // namespace korvel
