# Quality rules: RetinaFlow (coverage, network gate, policy, apply authority, observability) and
# adaptive fusion (policy and shadow runtime). Pure rules: time and samples come in as arguments.
find_package(nlohmann_json 3.11 REQUIRED)

vesk_library(vesk_media_quality
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AdaptiveFusionPolicy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AdaptiveFusionShadowRuntime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LatencyHistogram.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RetinaFlowApplyAuthorityGate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RetinaFlowConfiguration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RetinaFlowCoverage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RetinaFlowNetworkEstimateGate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RetinaFlowObservabilityAccumulator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RetinaFlowObservabilitySnapshot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RetinaFlowPolicy.cpp
  PUBLIC_DEPS vesk_media_live nlohmann_json::nlohmann_json)
target_link_libraries(vesk_media INTERFACE vesk_media_quality)

vesk_test(vesk_media_quality_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/AdaptiveFusionPolicyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/AdaptiveFusionShadowRuntimeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RetinaFlowActivityTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RetinaFlowApplyAuthorityGateTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RetinaFlowCoverageTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RetinaFlowNetworkEstimateGateTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RetinaFlowObservabilityTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RetinaFlowPolicyTest.cpp
  DEPS vesk_media_quality)
