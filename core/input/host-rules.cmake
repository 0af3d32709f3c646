# Host-side input and desktop rules: key, pointer and scroll planning, the key map, cursor
# snapshots, Spaces and shortcuts, input modes and display sizing. ICU supplies the Unicode rules
# (Space titles, lower-casing of input-source names).
find_package(nlohmann_json 3.11 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)

set(_vesk_input_host_dir ${CMAKE_CURRENT_LIST_DIR})

vesk_library(vesk_input_host
  SOURCES
    ${_vesk_input_host_dir}/AppleInputSourceModeClassifier.cpp
    ${_vesk_input_host_dir}/DisplaySizingPolicy.cpp
    ${_vesk_input_host_dir}/DisplaySizingSession.cpp
    ${_vesk_input_host_dir}/DisplaySizingStatus.cpp
    ${_vesk_input_host_dir}/InputModeIntent.cpp
    ${_vesk_input_host_dir}/InputModeSynchronizer.cpp
    ${_vesk_input_host_dir}/InputSourceSnapshot.cpp
    ${_vesk_input_host_dir}/JISKeyboardMap.cpp
    ${_vesk_input_host_dir}/KeyInjectionPlanners.cpp
    ${_vesk_input_host_dir}/KeyboardModifierProjection.cpp
    ${_vesk_input_host_dir}/MacDesktopShortcut.cpp
    ${_vesk_input_host_dir}/MacSpaceBurstPlan.cpp
    ${_vesk_input_host_dir}/MacSpaceNavigationPlan.cpp
    ${_vesk_input_host_dir}/MacSpaceSwitchPolicy.cpp
    ${_vesk_input_host_dir}/MacSpacesParser.cpp
    ${_vesk_input_host_dir}/MacSpacesTopology.cpp
    ${_vesk_input_host_dir}/MacSystemGesture.cpp
    ${_vesk_input_host_dir}/MacSystemShortcut.cpp
    ${_vesk_input_host_dir}/PointerButton.cpp
    ${_vesk_input_host_dir}/PointerInjectionState.cpp
    ${_vesk_input_host_dir}/RemoteCursorSnapshot.cpp
    ${_vesk_input_host_dir}/RemoteKeyHoldLease.cpp
    ${_vesk_input_host_dir}/RemoteKeyboardLayout.cpp
    ${_vesk_input_host_dir}/RemoteScrollReconciler.cpp
    ${_vesk_input_host_dir}/RemoteScrollSample.cpp
    ${_vesk_input_host_dir}/ScrollMomentum.cpp
  DEPS ICU::uc ICU::i18n
  PUBLIC_DEPS vesk_runtime nlohmann_json::nlohmann_json)

target_link_libraries(vesk_input INTERFACE vesk_input_host)

vesk_test(vesk_input_host_tests
  SOURCES
    ${_vesk_input_host_dir}/tests/DisplaySizingPolicyTest.cpp
    ${_vesk_input_host_dir}/tests/DisplaySizingSessionTest.cpp
    ${_vesk_input_host_dir}/tests/InputModeModelTest.cpp
    ${_vesk_input_host_dir}/tests/InputModeSynchronizerTest.cpp
    ${_vesk_input_host_dir}/tests/KeyInjectionPlannersTest.cpp
    ${_vesk_input_host_dir}/tests/KeyMapTest.cpp
    ${_vesk_input_host_dir}/tests/MacShortcutsTest.cpp
    ${_vesk_input_host_dir}/tests/MacSpacePlansTest.cpp
    ${_vesk_input_host_dir}/tests/MacSpacesParserTest.cpp
    ${_vesk_input_host_dir}/tests/PointerInjectionStateTest.cpp
    ${_vesk_input_host_dir}/tests/RemoteCursorSnapshotTest.cpp
    ${_vesk_input_host_dir}/tests/RemoteKeyHoldLeaseTest.cpp
    ${_vesk_input_host_dir}/tests/RemoteScrollTest.cpp
  DEPS vesk_input_host)

