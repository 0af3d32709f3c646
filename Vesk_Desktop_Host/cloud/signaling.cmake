# The signaling socket client: typed signaling messages over the session signaling socket, and
# the Qt WebSocket backend of that socket.
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Network WebSockets)

vesk_library(vesk_host_signaling
  SOURCES
    QtWebSocketSession.cpp
    SignalingICECandidate.cpp
    SignalingReady.cpp
    SignalingSocket.cpp
    SignedSessionDescriptionJSON.cpp
  PUBLIC_DEPS vesk_runtime vesk_session_common vesk_session_signaling vesk_session_signaling_socket
              nlohmann_json::nlohmann_json
  DEPS vesk_platform_http Qt6::Core Qt6::Network Qt6::WebSockets)

vesk_library_tests(vesk_host_signaling
  SOURCES
    tests/SignalingSocketTest.cpp)

# Against the fake service over real WebSockets on 127.0.0.1.
vesk_test(vesk_host_signaling_fake_cloud_tests
  SOURCES tests/SignalingOverFakeCloudTest.cpp
  DEPS vesk_host_signaling vesk_host_identity vesk_fake_cloud_signaling vesk_platform_qt)

# Teardown and limits of a WebSocket connection under AddressSanitizer: the connection's source is
# compiled into the test binary with the sanitizer on.
vesk_test(vesk_host_websocket_teardown_tests
  SOURCES
    QtWebSocketSession.cpp
    tests/QtWebSocketLimitsTest.cpp
    tests/QtWebSocketTeardownTest.cpp
  DEPS vesk_runtime vesk_session_common vesk_session_signaling_socket vesk_platform_http Qt6::Core Qt6::Network
       Qt6::WebSockets
  ADDRESS_SANITIZER)
if(TARGET vesk_host_websocket_teardown_tests)
  # std::regex under the sanitizer trips a false maybe-uninitialized warning of GCC 12.
  target_compile_options(vesk_host_websocket_teardown_tests PRIVATE -Wno-maybe-uninitialized)
endif()
