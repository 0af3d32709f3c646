# Connection rules: recovery actions after connection events, the TURN lease and its refresh
# schedule, and the coalescing mailbox of realtime input.
vesk_library(vesk_session_connection
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ConnectionRecoveryController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConnectionRoute.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TURNLease.cpp
  PUBLIC_DEPS vesk_session_common)
target_link_libraries(vesk_session INTERFACE vesk_session_connection)

vesk_test(vesk_session_connection_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/BoundedCoalescingMailboxTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ConnectionRecoveryTest.cpp
  DEPS vesk_session_connection)

# Its own binary: it replaces the global allocator to count allocations.
vesk_test(vesk_session_mailbox_allocation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/MailboxAllocationTest.cpp
  DEPS vesk_session_connection)
