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

# vesk_test(name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds])
# A GoogleTest binary registered with CTest, one CTest entry per test case.
function(vesk_test name)
  if(NOT VESK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  vesk_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# vesk_find_webrtc(): finds the packaged WebRTC stack (tg_owt_FOUND) in the calling directory. The
# package exports only its "None" configuration; every build type maps onto it.
macro(vesk_find_webrtc)
  find_package(tg_owt CONFIG QUIET)
  if(tg_owt_FOUND)
    set_target_properties(tg_owt::tg_owt PROPERTIES
      MAP_IMPORTED_CONFIG_RELEASE None
      MAP_IMPORTED_CONFIG_DEBUG None
      MAP_IMPORTED_CONFIG_RELWITHDEBINFO None
      MAP_IMPORTED_CONFIG_MINSIZEREL None)
  endif()
endmacro()
