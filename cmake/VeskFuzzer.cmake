# Shared by the stand-alone fuzz projects, which scripts/run-fuzz builds with clang and libFuzzer
# in their own build directories (a step of the main build, which uses its own compiler).
# scripts/run-fuzz passes VESK_ROOT, the repository root.
if(NOT VESK_ROOT)
  message(FATAL_ERROR "VESK_ROOT is not set: fuzz targets are built by scripts/run-fuzz")
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(VESK_FUZZ_SANITIZERS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

# vesk_fuzzer(name SOURCES ... [REPOSITORY_SOURCES ...] [LIBS ...])
# A libFuzzer binary built from this folder's SOURCES and the repository's REPOSITORY_SOURCES
# (paths from the repository root), sanitized, linked with LIBS.
function(vesk_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;REPOSITORY_SOURCES;LIBS" ${ARGN})
  list(TRANSFORM ARG_REPOSITORY_SOURCES PREPEND ${VESK_ROOT}/)
  add_executable(${name} ${ARG_SOURCES} ${ARG_REPOSITORY_SOURCES})
  target_include_directories(${name} PRIVATE ${VESK_ROOT})
  target_compile_options(${name} PRIVATE -g -O1 -Wall -Wextra ${VESK_FUZZ_SANITIZERS})
  target_link_options(${name} PRIVATE ${VESK_FUZZ_SANITIZERS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
