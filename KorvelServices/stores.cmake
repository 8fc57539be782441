# The device-profile store's file layer, and UUIDs and dates of the profile records.
target_link_libraries(KorvelServices PUBLIC KorvelPlatformFiles KorvelPlatformIdentity)
