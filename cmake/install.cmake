# What `cmake --install` lays out and what CPack packs.
#
#   bin/compact, bin/logtool                      component "tools"
#   include/sorvik/<subsystem>/<package>/*.h      component "dev"
#   lib/libsorvik_<package>.a                     component "dev"
#   lib/cmake/Sorvik/                             component "dev": the CMake package
#
# find_package(Sorvik) gives Sorvik::<package> for each library and the
# umbrella Sorvik::sorvik, which links all of them with their dependencies.
# `cpack -G DEB` packs only the tools, as sorvik-tools, with its Depends
# computed from the binaries by dpkg-shlibdeps.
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
set(CPACK_PACKAGE_NAME sorvik)
set(CPACK_PACKAGE_VENDOR Sorvik)
set(CPACK_PACKAGE_CONTACT "Sorvik developers <dev@sorvik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Sorvik operator tools: compact (JSON to Parquet compaction requests) and logtool")
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME sorvik-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
