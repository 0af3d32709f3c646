# Small policies: process activity, update deferral, idle suspension and freshness of periodic
# work, and the tablet-side connection-check progress and privacy cover.
vesk_library(vesk_session_policies
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ConnectionCheckProgress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostProcessActivityPolicy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IdleWorkSuspension.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PadSessionPrivacyState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PeriodicWorkFreshnessPolicy.cpp)
target_link_libraries(vesk_session INTERFACE vesk_session_policies)

vesk_test(vesk_session_policies_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PoliciesTest.cpp
  DEPS vesk_session_policies)
