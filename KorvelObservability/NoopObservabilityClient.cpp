/*
 * Gives the no-op client its only non-empty method.
 */
#include "KorvelObservability/NoopObservabilityClient.h"

#include "platform/identity/LibuuidUUIDGenerator.h"

namespace korvel {

KorvelPerformanceSpan NoopObservabilityClient::startSpan(KorvelPerformanceOperation) {
    // A new UUID on every call keeps each span distinct, as the interface requires, even though
    // nothing is ever recorded.
    LibuuidUUIDGenerator generator;
    return KorvelPerformanceSpan{generator.makeUUID()};
}

} // namespace korvel
