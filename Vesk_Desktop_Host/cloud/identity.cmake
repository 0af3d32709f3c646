# The device identity: the device identifier and the P-256 signing key in the secret store,
# the public key as a JWK and the signatures of offers.
vesk_library(vesk_host_identity
  SOURCES
    DeviceIdentity.cpp
  PUBLIC_DEPS vesk_runtime vesk_session_signaling vesk_platform_crypto vesk_platform_secrets)

vesk_library_tests(vesk_host_identity
  SOURCES tests/DeviceIdentityTest.cpp)

add_executable(vesk-device-identity tools/DeviceIdentityTool.cpp)
target_link_libraries(vesk-device-identity PRIVATE vesk_host_identity)
vesk_warnings(vesk-device-identity)

# The identity against a real Secret Service (an unlocked gnome-keyring on a private bus): it
# survives separate runs of the tool; on a bus without one the tool fails.
if(VESK_BUILD_TESTS)
  add_test(NAME DeviceIdentity.SurvivesRuns
    COMMAND ${CMAKE_SOURCE_DIR}/platform/secrets/tests/run-with-keyring.sh
            ${CMAKE_CURRENT_LIST_DIR}/tests/identity-survives-runs.sh $<TARGET_FILE:vesk-device-identity>)
  set_tests_properties(DeviceIdentity.SurvivesRuns PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/signaling.cmake)
