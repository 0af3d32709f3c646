# Readiness ("doctor") rules: checks, findings and their JSON, the engine that turns a probe into
# findings, run tokens, and the support diagnostic report.
find_package(nlohmann_json 3.11 REQUIRED)

vesk_library(vesk_session_readiness
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DoctorEngine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DoctorFinding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VeskSupportDiagnosticReport.cpp
  PUBLIC_DEPS vesk_session_common)
target_link_libraries(vesk_session INTERFACE vesk_session_readiness)

vesk_test(vesk_session_readiness_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/ReadinessTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/VeskSupportDiagnosticReportTest.cpp
  DEPS vesk_session_readiness)
if(TARGET vesk_session_readiness_tests)
  target_compile_definitions(vesk_session_readiness_tests
    PRIVATE VESK_SESSION_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/tests/golden")
endif()
