#pragma once

namespace korvel {

// True in our GoogleTest programs (every one links a marker symbol that this looks up at run
// time) and when the environment holds "XCTestConfigurationFilePath". Outside clients are never
// started under tests.
bool isRunningUnderTests();

} // namespace korvel
