# The device records' JSON form, the digests in their ids, and the notification layer.
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(KorvelServices PUBLIC nlohmann_json::nlohmann_json KorvelPlatformIdentity
    KorvelPlatformNotifications)
