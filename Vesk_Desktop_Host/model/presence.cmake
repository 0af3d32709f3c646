# Presence for the host model: the presence socket and its events, the re-arming observer, the
# invitation holder; pairing and registration; session start, events and teardown.
vesk_library(vesk_host_presence
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostInvitationTask.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostPresenceListener.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostPresenceRecoveryObserver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostRegistration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostSessionCoordinator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PresenceEvent.cpp
  PUBLIC_DEPS vesk_host_model vesk_platform_system vesk_session_signaling_socket vesk_session_service
              vesk_session_readiness vesk_wire)

vesk_test(vesk_host_presence_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/InvitationTaskTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/PresenceListenerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/PresenceRecoveryObserverTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RegistrationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/SessionCoordinatorTest.cpp
  DEPS vesk_host_presence vesk_fake_cloud vesk_platform_http vesk_platform_qt vesk_platform_secrets)
