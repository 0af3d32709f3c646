# Presence for the host model: the presence socket and its events, the re-arming observer, the
# invitation holder; pairing and registration; session start, events and teardown.
vesk_library(vesk_host_presence
  SOURCES
    HostInvitationTask.cpp
    HostPresenceListener.cpp
    HostPresenceRecoveryObserver.cpp
    HostRegistration.cpp
    HostSessionCoordinator.cpp
    PresenceEvent.cpp
  PUBLIC_DEPS vesk_host_model vesk_platform_system vesk_session_signaling_socket vesk_session_service
              vesk_session_readiness vesk_wire)

vesk_library_tests(vesk_host_presence
  SOURCES
    tests/InvitationAfterPairingTest.cpp
    tests/InvitationTaskTest.cpp
    tests/PresenceListenerTest.cpp
    tests/PresenceRecoveryObserverTest.cpp
    tests/RegistrationTest.cpp
    tests/SessionCoordinatorTest.cpp
  DEPS vesk_fake_cloud vesk_platform_http vesk_platform_qt vesk_platform_secrets vesk_platform_threads)
