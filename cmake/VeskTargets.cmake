# Helpers every area uses, so targets share one set of flags.

function(vesk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VESK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vesk_library(name SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library whose public headers are included from the repository root
# (e.g. #include "core/runtime/Result.h").
function(vesk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  vesk_warnings(${name})
endfunction()

# vesk_test_executable(name SOURCES ... [DEPS ...] [ADDRESS_SANITIZER TRUE|FALSE])
# A GoogleTest program with the shared warnings, not registered with CTest (the helpers below
# register it); with AddressSanitizer for tests of lifetimes (its leak check covers the process).
function(vesk_test_executable name)
  cmake_parse_arguments(ARG "" "ADDRESS_SANITIZER" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  vesk_warnings(${name})
  if(ARG_ADDRESS_SANITIZER)
    target_compile_options(${name} PRIVATE -fsanitize=address -fno-omit-frame-pointer)
    target_link_options(${name} PRIVATE -fsanitize=address)
  endif()
endfunction()

# vesk_test(name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds] [ADDRESS_SANITIZER])
# A GoogleTest binary registered with CTest, one CTest entry per test case.
function(vesk_test name)
  if(NOT VESK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "ADDRESS_SANITIZER" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  vesk_test_executable(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} ADDRESS_SANITIZER ${ARG_ADDRESS_SANITIZER})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# vesk_library_tests(library SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds] [ADDRESS_SANITIZER])
# The test binary of `library`, named <library>_tests: SOURCES linked against the library and DEPS.
function(vesk_library_tests library)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  vesk_test(${library}_tests ${ARG_UNPARSED_ARGUMENTS} DEPS ${library} ${ARG_DEPS})
endfunction()

# vesk_add_namespaced_test(ctest-name timeout labels command...)
# Registers `command` to run inside a network namespace with nothing but loopback, so that it can
# reach no other address; exit 77 (namespaces not permitted, or what the test needs is missing)
# marks it skipped.
function(vesk_add_namespaced_test test timeout labels)
  add_test(NAME ${test}
    COMMAND ${CMAKE_SOURCE_DIR}/platform/webrtc/tests/run-in-loopback-namespace.sh ${ARGN})
  set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${timeout} LABELS "${labels}")
endfunction()

# vesk_loopback_test(ctest-name TARGET binary [SOURCES ... DEPS ...] [ARGS ...] [TIMEOUT seconds]
#                    [LABELS ...] [ADDRESS_SANITIZER])
# A GoogleTest binary run whole, as one CTest entry, inside a network namespace with nothing but
# loopback: for tests that make real peer connections. With SOURCES the binary is built here;
# without, TARGET names one built before (e.g. the same binary run with other ARGS). Skipped
# where namespaces are not permitted. LABELS default to "webrtc;network".
function(vesk_loopback_test test)
  if(NOT VESK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "ADDRESS_SANITIZER" "TARGET;TIMEOUT" "SOURCES;DEPS;ARGS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS webrtc network)
  endif()
  if(ARG_SOURCES)
    vesk_test_executable(${ARG_TARGET} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS}
                         ADDRESS_SANITIZER ${ARG_ADDRESS_SANITIZER})
  endif()
  vesk_add_namespaced_test(${test} ${ARG_TIMEOUT} "${ARG_LABELS}" $<TARGET_FILE:${ARG_TARGET}> ${ARG_ARGS})
endfunction()

# vesk_find_webrtc(): finds the WebRTC stack (tg_owt_FOUND) in the calling directory: the one that
# scripts/install-webrtc builds without its debug checks, in VESK_WEBRTC_PREFIX. The stack exports
# one configuration; every build type maps onto it. A stack built with its debug checks on (Debian's
# libtgowt-dev is) stops the configuration: each of its debug checks is an abort of the host.
include(${CMAKE_CURRENT_LIST_DIR}/VeskWebRTCDebugChecks.cmake)
set(VESK_WEBRTC_PREFIX /usr/local/lib/vesk-webrtc CACHE PATH
    "Where scripts/install-webrtc installs the WebRTC stack the host links")
macro(vesk_find_webrtc)
  find_package(tg_owt CONFIG QUIET PATHS ${VESK_WEBRTC_PREFIX} NO_DEFAULT_PATH)
  if(NOT tg_owt_FOUND)
    find_package(tg_owt CONFIG QUIET)
  endif()
  if(tg_owt_FOUND)
    get_target_property(_vesk_webrtc_configs tg_owt::tg_owt IMPORTED_CONFIGURATIONS)
    list(GET _vesk_webrtc_configs 0 _vesk_webrtc_config)
    set_target_properties(tg_owt::tg_owt PROPERTIES
      MAP_IMPORTED_CONFIG_RELEASE ${_vesk_webrtc_config}
      MAP_IMPORTED_CONFIG_DEBUG ${_vesk_webrtc_config}
      MAP_IMPORTED_CONFIG_RELWITHDEBINFO ${_vesk_webrtc_config}
      MAP_IMPORTED_CONFIG_MINSIZEREL ${_vesk_webrtc_config})
    get_target_property(_vesk_webrtc_library tg_owt::tg_owt IMPORTED_LOCATION_${_vesk_webrtc_config})
    vesk_refuse_webrtc_with_debug_checks("${_vesk_webrtc_library}")
  endif()
endmacro()

# Stops the configuration when the stack's archive was built with its debug checks on (see
# VeskWebRTCDebugChecks.cmake); the answer is kept for the archive's path and time.
function(vesk_refuse_webrtc_with_debug_checks library)
  file(TIMESTAMP "${library}" modified "%s" UTC)
  set(key "${library}@${modified}")
  if(VESK_WEBRTC_RELEASE_CHECKED STREQUAL key)
    return()
  endif()
  vesk_webrtc_debug_checks("${library}" checks)
  if(NOT checks STREQUAL "off")
    message(FATAL_ERROR "The WebRTC stack ${library} ${checks}: each of its debug checks would end the host with "
                        "SIGABRT. Run scripts/install-webrtc (scripts/install-deps runs it), which builds the stack "
                        "without them into ${VESK_WEBRTC_PREFIX}.")
  endif()
  set(VESK_WEBRTC_RELEASE_CHECKED "${key}" CACHE INTERNAL "The WebRTC archive checked for debug checks")
endfunction()

# The stand-alone fuzz projects build one or two at a time beside the main build (each with two
# jobs of its own), so that they do not crowd out the main build's jobs on a small machine.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS vesk_fuzzers=2)

# vesk_fuzz_test(name FUZZER binary SEEDS path SECONDS n MAX_LEN bytes [DEEP_JSON selector...])
# Bounded fuzzing of the stand-alone project in this folder's fuzz/ with scripts/run-fuzz (which
# says what SEEDS may be), in its own build directory under the build tree. The fuzzer is built by
# the main build (the target <name>_fuzzer, with clang) and the test only runs it: its time limit
# covers the fuzzing, not a build on a loaded machine. Skipped without clang's fuzzer runtime.
function(vesk_fuzz_test name)
  if(NOT VESK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "FUZZER;SEEDS;SECONDS;MAX_LEN" "DEEP_JSON" ${ARGN})
  # Always run: the fuzz project's own build decides what is out of date.
  add_custom_target(${name}_fuzzer ALL
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-fuzz --build-only ${CMAKE_CURRENT_SOURCE_DIR}/fuzz
            ${CMAKE_BINARY_DIR}/${name} ${ARG_FUZZER}
    JOB_POOL vesk_fuzzers
    COMMENT "Building the fuzzer ${ARG_FUZZER} (clang, in ${name}/)"
    VERBATIM)
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-fuzz --no-build ${CMAKE_CURRENT_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/${name}
            ${ARG_FUZZER} ${ARG_SEEDS} ${ARG_SECONDS} ${ARG_MAX_LEN} ${ARG_DEEP_JSON})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS fuzz)
endfunction()

# vesk_unbuilt_test(ctest-name labels reason)
# Stands for a test that this build cannot run (its program or tool is not built or not found): an
# entry that says why and is skipped, so that it shows in every run, and fails one that must run
# every test, rather than being left out unseen.
function(vesk_unbuilt_test test labels reason)
  add_test(NAME ${test} COMMAND sh -c "echo \"not built: $1\" >&2; exit 77" _ "${reason}")
  set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77 LABELS "${labels}")
endfunction()

# vesk_e2e_test(ctest-name SCRIPT script.py [ARGS ...] TARGETS program... [TIMEOUT seconds] [LABELS ...])
# An end-to-end run over real processes: the Python SCRIPT of this folder, given its ARGS and then
# the paths of the TARGETS' programs in that order, inside a network namespace with nothing but loopback. Skipped
# (vesk_unbuilt_test) when Python or any of the programs is not built; exit 77 marks it skipped. LABELS default
# to "e2e;x11".
function(vesk_e2e_test test)
  if(NOT VESK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT" "TARGETS;LABELS;ARGS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS e2e x11)
  endif()
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    vesk_unbuilt_test(${test} "${ARG_LABELS}" "no Python 3 interpreter was found")
    return()
  endif()
  set(programs)
  foreach(target IN LISTS ARG_TARGETS)
    if(NOT TARGET ${target})
      vesk_unbuilt_test(${test} "${ARG_LABELS}" "this build makes no ${target}")
      return()
    endif()
    list(APPEND programs $<TARGET_FILE:${target}>)
  endforeach()
  vesk_add_namespaced_test(${test} ${ARG_TIMEOUT} "${ARG_LABELS}"
                           ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCRIPT} ${ARG_ARGS} ${programs})
endfunction()
