# vesk_webrtc_debug_checks(library result): whether the WebRTC stack's static archive `library` was
# built with its debug checks on. `result` becomes "off", or says what was found. The stack's
# checks.cc defines UnreachableCodeReached(const char*, int) when they are on and
# UnreachableCodeReached() when they are off.
#
# Also runs as a script: cmake -DLIBRARY=<archive> -P VeskWebRTCDebugChecks.cmake prints the answer
# and fails unless the checks are off.
function(vesk_webrtc_debug_checks library result)
  find_program(VESK_NM nm)
  if(NOT VESK_NM)
    set(${result} "could not be read (no nm)" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${VESK_NM} --defined-only "${library}"
                  OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE status)
  string(FIND "${symbols}" "_ZN3rtc18webrtc_checks_impl22UnreachableCodeReachedEPKci" on)
  string(FIND "${symbols}" "_ZN3rtc18webrtc_checks_impl22UnreachableCodeReachedEv" off)
  if(NOT status EQUAL 0)
    set(${result} "could not be read (${errors})" PARENT_SCOPE)
  elseif(NOT on EQUAL -1)
    set(${result} "was built with its debug checks on" PARENT_SCOPE)
  elseif(off EQUAL -1)
    set(${result} "does not say whether its debug checks are on" PARENT_SCOPE)
  else()
    set(${result} "off" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vesk_webrtc_debug_checks("${LIBRARY}" checks)
  if(NOT checks STREQUAL "off")
    message(FATAL_ERROR "${LIBRARY} ${checks}")
  endif()
  message(STATUS "${LIBRARY}: debug checks off")
endif()
