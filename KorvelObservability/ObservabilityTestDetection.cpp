#include "KorvelObservability/ObservabilityTestDetection.h"

#include <cstdlib>

// Defined by tests/support/TestProgramMarker.cpp; unresolved (null) in every other program.
extern "C" {
[[gnu::weak]] extern const int korvelTestProgramMarker;
}

namespace korvel {

bool isRunningUnderTests() {
    if (std::getenv("XCTestConfigurationFilePath") != nullptr) return true;
    return &korvelTestProgramMarker != nullptr;
}

} // namespace korvel
