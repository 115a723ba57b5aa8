# What `cmake --install` lays out and what CPack packs.
#
#   bin/compact, bin/logtool                      component "tools"
#   share/man/man1/{compact,logtool}.1.gz          component "tools"
#   share/bash-completion/completions/{compact,logtool}
#   share/doc/sorvik-tools/copyright, changelog.Debian.gz
#   share/lintian/overrides/sorvik-tools           (each override says why)
#   include/sorvik/<subsystem>/<package>/*.h      component "dev"
#   lib/libsorvik_<package>.a                     component "dev"
#   lib/cmake/Sorvik/                             component "dev": the CMake package
#
# find_package(Sorvik) gives Sorvik::<package> for each library and the
# umbrella Sorvik::sorvik, which links all of them with their dependencies.
# `cpack -G DEB` packs only the tools, as sorvik-tools, with its Depends
# computed from the binaries by dpkg-shlibdeps, its version from the build
# (cmake/version.cmake) and what lintian asks of a package: stripped
# programs, compressed manual pages, a DEP-5 copyright file and a changelog.
#
# Include after every package directory: the umbrella collects the libraries
# that sorvik_library registered.

include(CMakePackageConfigHelpers)

set(SORVIK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Sorvik)

get_property(sorvik_libraries GLOBAL PROPERTY SORVIK_LIBRARIES)
add_library(sorvik INTERFACE)
add_library(Sorvik::sorvik ALIAS sorvik)
target_link_libraries(sorvik INTERFACE ${sorvik_libraries})
install(TARGETS sorvik EXPORT SorvikTargets)

install(EXPORT SorvikTargets NAMESPACE Sorvik::
  DESTINATION ${SORVIK_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(cmake/SorvikConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/SorvikConfig.cmake
  INSTALL_DESTINATION ${SORVIK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/SorvikConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/SorvikConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/SorvikConfigVersion.cmake
  DESTINATION ${SORVIK_INSTALL_CMAKEDIR} COMPONENT dev)

# The Debian package of the operator tools.
set(SORVIK_DEB_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/sorvik-tools)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${SORVIK_GENERATED_DIR}/changelog.Debian.gz
  DESTINATION ${SORVIK_DEB_DOCDIR} COMPONENT tools)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides RENAME sorvik-tools
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT tools)

set(CPACK_PACKAGE_NAME sorvik)
set(CPACK_PACKAGE_VENDOR Sorvik)
set(CPACK_PACKAGE_CONTACT "${SORVIK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator tools of the Sorvik security data lake")
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME sorvik-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; CPACK_PACKAGE_DESCRIPTION_SUMMARY is the synopsis.
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Sorvik keeps its log data in tables of the AWS Glue data catalog. This
package holds two command-line tools for its operators.

compact asks the product's compaction function, an AWS Lambda function,
to rewrite a window of days of chosen log tables from JSON to Parquet,
once and synchronously, and reports how that ended.

logtool lists the built-in log types, prints the Glue columns of their
tables and parses JSON log lines, plain or compressed with gzip or zstd,
into the rows that the data lake stores.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SORVIK_GENERATED_DIR ${SORVIK_GENERATED_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_project.cmake)
include(CPack)
