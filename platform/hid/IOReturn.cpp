/*
 * Maps errno values onto IOReturn codes. Zero maps to success, several errnos share one code, and
 * any errno not listed becomes kIOReturnError.
 */
#include "platform/hid/IOReturn.h"

#include <cerrno>

namespace korvel {

IOReturn ioReturnFromErrno(int error) {
    switch (error) {
    case 0: return kIOReturnSuccess;
    case EACCES:
    case EPERM: return kIOReturnNotPermitted;
    case ENODEV:
    case ENOENT:
    case ENXIO: return kIOReturnNoDevice;
    case EINVAL: return kIOReturnBadArgument;
    case EBADF: return kIOReturnNotOpen;
    case EOPNOTSUPP: return kIOReturnUnsupported;
    default: return kIOReturnError;
    }
}

} // namespace korvel
