# The session signaling socket: one WebSocket per session behind a small interface, telling the
# service's final refusals (terminations) from transient failures. A scripted WebSocket stands
# in for the network in tests.
vesk_library(vesk_session_signaling_socket
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ScriptedWebSocketSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SessionSignalingSocket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SessionSignalingTermination.cpp
  PUBLIC_DEPS vesk_runtime)
target_link_libraries(vesk_session INTERFACE vesk_session_signaling_socket)

vesk_test(vesk_session_signaling_socket_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SessionSignalingSocketTest.cpp
  DEPS vesk_session_signaling_socket)
