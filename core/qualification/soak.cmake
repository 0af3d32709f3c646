# Recovery-soak qualification rules: vocabulary and manifest, accumulator and summaries,
# collector, gates and suites.
find_package(nlohmann_json 3.11 REQUIRED)

vesk_library(vesk_qualification_soak
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BoundedDurationSeries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FixedMetricHistogram.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OnlineMemoryTrend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecoverySoakAccumulator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecoverySoakCollector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecoverySoakCondition.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecoverySoakErrors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecoverySoakGateEvaluator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecoverySoakGatePolicy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecoverySoakOSVersion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecoverySoakRunManifest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecoverySoakSnapshot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecoverySoakSuite.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecoverySoakSuiteEvaluator.cpp
  PUBLIC_DEPS nlohmann_json::nlohmann_json)
target_link_libraries(vesk_qualification INTERFACE vesk_qualification_soak)

vesk_test(vesk_qualification_soak_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/RecoverySoakAccumulatorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RecoverySoakCollectorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RecoverySoakGateTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RecoverySoakManifestTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RecoverySoakSuiteTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RecoverySoakSummaryTest.cpp
  DEPS vesk_qualification_soak)
