# Recovery-soak qualification rules: vocabulary and manifest, accumulator and summaries,
# collector, gates and suites.
find_package(nlohmann_json 3.11 REQUIRED)

vesk_library(vesk_qualification_soak
  SOURCES
    BoundedDurationSeries.cpp
    FixedMetricHistogram.cpp
    OnlineMemoryTrend.cpp
    RecoverySoakAccumulator.cpp
    RecoverySoakCollector.cpp
    RecoverySoakCondition.cpp
    RecoverySoakErrors.cpp
    RecoverySoakGateEvaluator.cpp
    RecoverySoakGatePolicy.cpp
    RecoverySoakOSVersion.cpp
    RecoverySoakRunManifest.cpp
    RecoverySoakSnapshot.cpp
    RecoverySoakSuite.cpp
    RecoverySoakSuiteEvaluator.cpp
  PUBLIC_DEPS nlohmann_json::nlohmann_json)
target_link_libraries(vesk_qualification INTERFACE vesk_qualification_soak)

vesk_library_tests(vesk_qualification_soak
  SOURCES
    tests/RecoverySoakAccumulatorTest.cpp
    tests/RecoverySoakCollectorTest.cpp
    tests/RecoverySoakGateTest.cpp
    tests/RecoverySoakManifestTest.cpp
    tests/RecoverySoakSuiteTest.cpp
    tests/RecoverySoakSummaryTest.cpp)
