# The signaling socket client: typed signaling messages over the session signaling socket, and
# the Qt WebSocket backend of that socket.
find_package(nlohmann_json 3.11 REQUIRED)

vesk_library(vesk_host_signaling
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SignalingICECandidate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignalingReady.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignalingSocket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignedSessionDescriptionJSON.cpp
  PUBLIC_DEPS vesk_runtime vesk_session_common vesk_session_signaling vesk_session_signaling_socket
              nlohmann_json::nlohmann_json)

vesk_test(vesk_host_signaling_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/SignalingSocketTest.cpp
  DEPS vesk_host_signaling)
