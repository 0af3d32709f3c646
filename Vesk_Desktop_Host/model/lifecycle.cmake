# The model's life around the application: process activities, the settings actions and the
# orderly shutdown shared by the windowed and the headless host.
vesk_library(vesk_host_lifecycle
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostAppActions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostAppShutdown.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostProcessActivityController.cpp
  PUBLIC_DEPS vesk_host_presence vesk_platform_system vesk_session_policies)

vesk_test(vesk_host_lifecycle_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/AppActionsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/AppShutdownTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ProcessActivityControllerTest.cpp
  DEPS vesk_host_lifecycle vesk_fake_cloud vesk_platform_http vesk_platform_qt vesk_platform_secrets)
