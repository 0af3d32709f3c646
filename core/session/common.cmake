# Pieces shared by the session rule groups: JSON member reads with typed decoding errors and a
# strict URL splitter.
find_package(nlohmann_json 3.11 REQUIRED)

vesk_library(vesk_session_common
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/JSONMember.cpp
    ${CMAKE_CURRENT_LIST_DIR}/URLComponents.cpp
  PUBLIC_DEPS nlohmann_json::nlohmann_json)
target_link_libraries(vesk_session INTERFACE vesk_session_common)

vesk_test(vesk_session_common_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/JSONMemberTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/URLComponentsTest.cpp
  DEPS vesk_session_common)
