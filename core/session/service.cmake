# Service rules: the service configuration document with its update-origin rule, the
# compatibility and update-notice decisions, and the pairing credential reader.
find_package(ICU REQUIRED COMPONENTS uc)
find_package(nlohmann_json 3.11 REQUIRED)

vesk_library(vesk_session_service
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PairingCredential.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VeskCompatibilityAuthority.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VeskServiceConfiguration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VeskUpdateAuthority.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VeskUpdateOrigins.cpp
  DEPS ICU::uc
  PUBLIC_DEPS vesk_session_common)
target_link_libraries(vesk_session INTERFACE vesk_session_service)

vesk_test(vesk_session_service_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/PairingCredentialTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/VeskServiceConfigurationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/VeskUpdateAuthorityTest.cpp
  DEPS vesk_session_service)
