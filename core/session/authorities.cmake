# Generation authorities: presence listener, credential generations, debounced snapshots,
# session lifecycle and lease, and the sequence replay guard.
find_package(nlohmann_json 3.11 REQUIRED)

vesk_library(vesk_session_authorities
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PresenceListenerAuthority.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SequenceReplayGuard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SessionLeaseAuthority.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SessionLifecycleAuthority.cpp
  PUBLIC_DEPS vesk_session_common)
target_link_libraries(vesk_session INTERFACE vesk_session_authorities)

vesk_test(vesk_session_authorities_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/PresenceAuthorityTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/SequenceReplayGuardTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/SessionLeaseAuthorityTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/SessionLifecycleAuthorityTest.cpp
  DEPS vesk_session_authorities)
