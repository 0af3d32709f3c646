# Media rules on the live path: fusion vocabulary, stream planning, bit-rate budget, colour,
# product video settings, viewport geometry and the system-audio rules.
find_package(nlohmann_json 3.11 REQUIRED)

vesk_library(vesk_media_live
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DisplayGeometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DisplayPoint.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FusionFeatures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NormalizedPoint.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProductVideoLatency.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SystemAudioCaptureLifecycle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SystemAudioSDP.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoColorContract.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoEncoderBitrateBudget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoPixelSize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoStreamPlanner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoStreamProfile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoViewport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ViewportEpochGate.cpp
  PUBLIC_DEPS nlohmann_json::nlohmann_json)
target_link_libraries(vesk_media INTERFACE vesk_media_live)

vesk_test(vesk_media_live_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/FusionFeaturesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/FusionModelTypesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/FeatureHotPathActivationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ProductVideoSettingsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/SystemAudioCaptureLifecycleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/SystemAudioSDPTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/VideoColorContractTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/VideoEncoderBitrateBudgetTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/VideoStreamPlannerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ViewportGeometryTest.cpp
  DEPS vesk_media_live)
