# Signed session descriptions: their format and check (crypto supplied by the platform layer).
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json 3 REQUIRED)

vesk_library(vesk_session_signaling
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/P256PublicJWK.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignalingIntegrity.cpp
  DEPS ICU::uc ICU::i18n
  PUBLIC_DEPS vesk_runtime nlohmann_json::nlohmann_json)
target_link_libraries(vesk_session INTERFACE vesk_session_signaling)
