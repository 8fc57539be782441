/*
 * Implements the two staleness checks a device operation makes against the runtime's present
 * state; each throws operationSuperseded on any mismatch.
 */
#include "KorvelDeviceRuntime/DeviceOperationContext.h"

#include "KorvelServices/DeviceError.h"

namespace korvel {

void DeviceOperationContext::ensureEpochsCurrent() const {
    // Either counter moving on makes the operation stale. For example, a captured 5 against a
    // mirror now at 6 throws.
    if (generation != mutationEpoch->value() || featureGeneration != featureMutationEpoch->value()) {
        throw DeviceError::operationSuperseded();
    }
}

void DeviceOperationContext::ensureCurrent(const PresentTarget& present) const {
    // A handle with equal properties is still another open session: compare objects.
    const bool current = generation == mutationEpoch->value() && present.handle && present.handle == handle &&
                         present.deviceRef == deviceRef && present.transportIdentity == transportIdentity &&
                         present.productID == productID && present.transportProductID == transportProductID &&
                         present.deviceIndex == deviceIndex;
    if (!current) throw DeviceError::operationSuperseded();
}

} // namespace korvel
