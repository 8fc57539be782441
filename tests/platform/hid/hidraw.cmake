# Tests of the Linux hidraw back-end, including one through a FUSE-served hidraw node.
target_sources(PlatformHIDTests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FuseHidrawServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FuseHidrawEndToEndTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HidrawEnumerationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HidrawFakeSysfs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinuxHIDAccessCheckerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReportDescriptorParserTest.cpp)

find_package(PkgConfig REQUIRED)
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
target_link_libraries(PlatformHIDTests PRIVATE PkgConfig::FUSE3 KorvelSim)
