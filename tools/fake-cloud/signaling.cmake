# The fake service's signaling WebSocket (authenticated relay between the host and the tablet of
# a session, scriptable refusals, closes and injected frames).
vesk_library(vesk_fake_cloud_signaling
  SOURCES FakeSignalingService.cpp
  PUBLIC_DEPS vesk_fake_cloud)
