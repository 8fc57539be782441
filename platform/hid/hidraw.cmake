# The Linux back-end of the HID layer: hidraw nodes found through libudev (or a sysfs tree).
target_sources(KorvelPlatformHID PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/HIDReportDescriptorParser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HidrawDevicePropertyReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HidrawHIDSystem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HidrawHIDSystemDevice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HidrawHIDSystemManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinuxHIDAccessChecker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SysfsHIDDeviceEnumerator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UdevHIDDeviceEnumerator.cpp)

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(KorvelPlatformHID PUBLIC PkgConfig::LIBUDEV)
