# The model's life around the application: process activities, the settings actions and the
# orderly shutdown shared by the windowed and the headless host.
vesk_library(vesk_host_lifecycle
  SOURCES
    HostAppActions.cpp
    HostAppShutdown.cpp
    HostProcessActivityController.cpp
  PUBLIC_DEPS vesk_host_presence vesk_platform_system vesk_session_policies)

vesk_library_tests(vesk_host_lifecycle
  SOURCES
    tests/AppActionsTest.cpp
    tests/AppShutdownTest.cpp
    tests/ProcessActivityControllerTest.cpp
  DEPS vesk_fake_cloud vesk_platform_http vesk_platform_qt vesk_platform_secrets vesk_platform_threads)
