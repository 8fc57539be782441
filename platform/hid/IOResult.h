#pragma once

#include "platform/hid/IOReturn.h"

#include <string>
#include <utility>

namespace korvel {

// The outcome of a call on a device: the code callers compare, and for a failed system call the
// errno as the system gave it and the node it was made on, so that a message can name both.
struct IOResult {
    IOReturn code = kIOReturnSuccess;
    // 0 when no system call failed (the simulated devices, a refused argument).
    int systemError = 0;
    // The device node's path; empty when there is none.
    std::string node;

    // A bare code is a result: most outcomes are nothing more.
    IOResult(IOReturn code = kIOReturnSuccess, int systemError = 0, std::string node = {})
        : code(code),
          systemError(systemError),
          node(std::move(node)) {}

    // A failed system call on `node`; its code as ioReturnFromErrno gives it.
    static IOResult ofErrno(int error, std::string node) {
        return IOResult(ioReturnFromErrno(error), error, std::move(node));
    }

    bool operator==(IOReturn other) const { return code == other; }
};

} // namespace korvel
