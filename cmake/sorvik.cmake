# Helpers that keep each package's CMakeLists.txt to a few lines.
#
#   sorvik_library(errors SOURCES error.cc DEPS fmt::fmt)
#     -> static library target sorvik_errors, include root src/
#   sorvik_library(json HOT SOURCES ...)
#     -> also optimised harder (-O3) outside Debug builds: for the packages
#        that every log row goes through
#   sorvik_test(errors SOURCES error_test.cc DEPS sorvik_errors)
#     -> gtest binary errors_test registered with CTest
#   sorvik_benchmark(json SOURCES json_bench.cc DEPS ...)
#   sorvik_fuzz(json_decode SOURCES json_decode_fuzz.cc DEPS ...)
#     -> json_decode_fuzz, also built by the target fuzz_targets

function(sorvik_library name)
  cmake_parse_arguments(ARG "HOT" "" "SOURCES;DEPS" ${ARGN})
  add_library(sorvik_${name} STATIC ${ARG_SOURCES})
  target_include_directories(sorvik_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(sorvik_${name} PUBLIC ${ARG_DEPS})
  if(ARG_HOT)
    target_compile_options(sorvik_${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O3>)
  endif()
endfunction()

function(sorvik_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  target_include_directories(${name}_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name}_test)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "SORVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR};SORVIK_BINARY_DIR=${CMAKE_BINARY_DIR};AWS_EC2_METADATA_DISABLED=true")
endfunction()

function(sorvik_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_bench ${ARG_SOURCES})
  target_include_directories(${name}_bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

function(sorvik_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_fuzz ${ARG_SOURCES})
  target_include_directories(${name}_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name}_fuzz PRIVATE ${ARG_DEPS})
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  # One target builds every fuzz target (scripts/fuzz.sh), and no tests.
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_dependencies(fuzz_targets ${name}_fuzz)
endfunction()
