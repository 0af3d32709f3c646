# Tablet-side media rules, shared with the tablet application and the simulated tablet: the
# network video-profile authority, the video liveness watchdog, presentation recovery, viewport
# update debouncing and the profile-request signature. The host never calls them.
vesk_library(vesk_media_pad
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/NetworkVideoProfileAuthority.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoDrawableRetryPolicy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoLivenessWatchdog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoPresentationRecoveryState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoProfileRequestSignature.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoViewportUpdates.cpp
  PUBLIC_DEPS vesk_media_live vesk_input_host vesk_runtime)
target_link_libraries(vesk_media INTERFACE vesk_media_pad)

vesk_test(vesk_media_pad_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/NetworkVideoProfileAuthorityTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/VideoLivenessWatchdogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/VideoPresentationRecoveryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/VideoViewportUpdatesTest.cpp
  DEPS vesk_media_pad)
