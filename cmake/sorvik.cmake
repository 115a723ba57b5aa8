# Helpers that keep each package's CMakeLists.txt to a few lines.
#
#   sorvik_library(errors SOURCES error.cc DEPS fmt::fmt)
#     -> static library target sorvik_errors, include root src/; installed
#        with the package's headers and exported as Sorvik::errors
#   sorvik_library(process DEPS sorvik_types)
#     -> no SOURCES: a header-only (interface) library
#   sorvik_library(json HOT SOURCES ...)
#     -> also optimised harder (-O3) outside Debug builds: for the packages
#        that every log row goes through
#   sorvik_library(awstesting TESTING SOURCES ...)
#     -> support for tests only: neither installed nor part of Sorvik::sorvik
#   sorvik_library(compact PROGRAM SOURCES ...)
#     -> a program's front end, split from its main for the program's tests:
#        its headers are the program's internals, so it too is neither
#        installed nor part of Sorvik::sorvik
#   sorvik_test(errors SOURCES error_test.cc DEPS sorvik_errors)
#     -> gtest binary errors_test registered with CTest
#   sorvik_benchmark(json SOURCES json_bench.cc DEPS ...)
#   sorvik_fuzz(json_decode SOURCES json_decode_fuzz.cc DEPS ...)
#     -> json_decode_fuzz, also built by the target fuzz_targets
#
# Installed headers keep the include spelling used inside the project
# ("core/json/json.h") under include/sorvik/. Test helpers (test*.h) and a
# package's internal headers (*_internal.h, for the package and its tests
# only) stay out; a *_detail.h holds what an installed header's inline code
# or class layout needs, so it is installed, but it is no interface for users
# of the installed library (ARCHITECTURE.md, Headers).

include(GNUInstallDirs)

set(SORVIK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/sorvik)

function(sorvik_library name)
  cmake_parse_arguments(ARG "HOT;TESTING;PROGRAM" "" "SOURCES;DEPS" ${ARGN})
  set(target sorvik_${name})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_link_libraries(${target} ${scope} ${ARG_DEPS})
  if(ARG_HOT)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O3>)
  endif()
  if(ARG_TESTING OR ARG_PROGRAM)
    target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR}/src)
    return()
  endif()

  # The header file set also puts src/ on the build-tree include path.
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER headers EXCLUDE REGEX "/(test[^/]*|[^/]*_internal)\\.h$")
  target_sources(${target} ${scope}
    FILE_SET HEADERS BASE_DIRS ${CMAKE_SOURCE_DIR}/src FILES ${headers})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  install(TARGETS ${target} EXPORT SorvikTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    FILE_SET HEADERS DESTINATION ${SORVIK_INSTALL_INCLUDEDIR} COMPONENT dev
    INCLUDES DESTINATION ${SORVIK_INSTALL_INCLUDEDIR})
  set_property(GLOBAL APPEND PROPERTY SORVIK_LIBRARIES ${target})
endfunction()

# A program of the operator tools (bin/, and the sorvik-tools package), with
# its manual page and bash completion:
#   sorvik_program(logtool SOURCES main.cc DEPS ...
#                  MANPAGE logtool.1.scd COMPLETION logtool.bash-completion)
# The page's scdoc source is made into share/man/man1/logtool.1.gz (gzip -9n,
# as Debian policy asks), and the test logtool_manpage checks that every
# option and command of the program's usage text is described in the source.
# The completion is installed as share/bash-completion/completions/logtool.
function(sorvik_program name)
  cmake_parse_arguments(ARG "" "MANPAGE;COMPLETION" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  if(ARG_MANPAGE)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_MANPAGE})
    string(REGEX REPLACE "\\.scd$" "" roff ${CMAKE_CURRENT_BINARY_DIR}/${ARG_MANPAGE})
    add_custom_command(OUTPUT ${roff}.gz
      COMMAND sh -c "exec \"$0\" < \"$1\" > \"$2\"" ${SCDOC} ${source} ${roff}
      COMMAND gzip -9nf ${roff}
      DEPENDS ${source}
      COMMENT "Manual page ${ARG_MANPAGE}"
      VERBATIM)
    add_custom_target(${name}_manpage ALL DEPENDS ${roff}.gz)
    install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    add_test(NAME ${name}_manpage
      COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/check_manpage.py
              $<TARGET_FILE:${name}> ${source})
  endif()
  if(ARG_COMPLETION)
    install(FILES ${ARG_COMPLETION} RENAME ${name}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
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
