# Media rules on the live path: fusion vocabulary, stream planning, bit-rate budget, colour,
# product video settings, viewport geometry and the system-audio rules.
find_package(nlohmann_json 3.11 REQUIRED)

vesk_library(vesk_media_live
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FusionFeatures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoStreamProfile.cpp
  PUBLIC_DEPS nlohmann_json::nlohmann_json)
target_link_libraries(vesk_media INTERFACE vesk_media_live)

vesk_test(vesk_media_live_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/FusionFeaturesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/FusionModelTypesTest.cpp
  DEPS vesk_media_live)
