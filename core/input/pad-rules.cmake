# Tablet-side input rules, shared with the tablet application and the simulated tablet: auxiliary
# keys, the input ledger and key repeat, clipboard queue and transfers, the control input path
# and sequence numbers, input latency, the transport experiment, keyboard profiles, on-screen
# controls and their layout. The host never calls them. ICU supplies full Unicode upper-casing.
find_package(nlohmann_json 3.11 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc)

set(_vesk_input_pad_dir ${CMAKE_CURRENT_LIST_DIR})

vesk_library(vesk_input_pad
  SOURCES
    ${_vesk_input_pad_dir}/AuxiliaryKey.cpp
    ${_vesk_input_pad_dir}/ClipboardShortcutQueue.cpp
    ${_vesk_input_pad_dir}/ClipboardTransferAuthority.cpp
    ${_vesk_input_pad_dir}/ControlFastLanePolicy.cpp
    ${_vesk_input_pad_dir}/ControlInputPathMode.cpp
    ${_vesk_input_pad_dir}/ControlSequenceAllocator.cpp
    ${_vesk_input_pad_dir}/InputLatencyWindow.cpp
    ${_vesk_input_pad_dir}/InputLedger.cpp
    ${_vesk_input_pad_dir}/InputTransportPolicy.cpp
    ${_vesk_input_pad_dir}/KeyboardConfiguration.cpp
    ${_vesk_input_pad_dir}/KeyboardProfileLibrary.cpp
    ${_vesk_input_pad_dir}/KeyboardRepeatPolicy.cpp
    ${_vesk_input_pad_dir}/SoftwareControlState.cpp
    ${_vesk_input_pad_dir}/SoftwareKeyboardLayout.cpp
    ${_vesk_input_pad_dir}/SoftwareKeyboardMetrics.cpp
    ${_vesk_input_pad_dir}/SoftwareModifier.cpp
    ${_vesk_input_pad_dir}/SoftwarePointerLayout.cpp
    ${_vesk_input_pad_dir}/SoftwareScrollRailState.cpp
    ${_vesk_input_pad_dir}/SoftwareTrackpadPointer.cpp
  DEPS ICU::uc
  PUBLIC_DEPS vesk_input_host vesk_runtime nlohmann_json::nlohmann_json)

target_link_libraries(vesk_input INTERFACE vesk_input_pad)

vesk_test(vesk_input_pad_tests
  SOURCES
    ${_vesk_input_pad_dir}/tests/AuxiliaryKeyTest.cpp
    ${_vesk_input_pad_dir}/tests/ClipboardShortcutQueueTest.cpp
    ${_vesk_input_pad_dir}/tests/ClipboardTransferAuthorityTest.cpp
    ${_vesk_input_pad_dir}/tests/ControlInputPathTest.cpp
    ${_vesk_input_pad_dir}/tests/InputLatencyWindowTest.cpp
    ${_vesk_input_pad_dir}/tests/InputLedgerTest.cpp
    ${_vesk_input_pad_dir}/tests/InputTransportPolicyTest.cpp
    ${_vesk_input_pad_dir}/tests/KeyboardProfileTest.cpp
    ${_vesk_input_pad_dir}/tests/LatestPreparationMailboxTest.cpp
    ${_vesk_input_pad_dir}/tests/SoftwareControlStateTest.cpp
    ${_vesk_input_pad_dir}/tests/SoftwareKeyboardLayoutTest.cpp
    ${_vesk_input_pad_dir}/tests/SoftwarePointerTest.cpp
  DEPS vesk_input_pad)
