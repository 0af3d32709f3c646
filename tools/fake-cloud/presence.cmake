# The fake service's presence WebSocket and the tablet's side of the service (connection codes,
# session requests that invite the host), and the program built with every endpoint.
vesk_library(vesk_fake_cloud_presence
  SOURCES
    FakePadService.cpp
    FakePresenceService.cpp
  PUBLIC_DEPS vesk_fake_cloud vesk_fake_cloud_signaling)
target_link_libraries(vesk-fake-cloud PRIVATE vesk_fake_cloud_presence)

vesk_library_tests(vesk_fake_cloud_presence
  SOURCES tests/FakePresenceServiceTest.cpp
  DEPS Qt6::WebSockets)
