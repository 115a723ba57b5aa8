# Read by cpack when it packs (CPACK_PROJECT_CONFIG_FILE): the Debian package
# takes its version from the last build, the same place the programs' -version
# line comes from (cmake/version.cmake writes debian_version at every build).
if(CPACK_GENERATOR STREQUAL "DEB" AND EXISTS "${CPACK_SORVIK_GENERATED_DIR}/debian_version")
  file(STRINGS "${CPACK_SORVIK_GENERATED_DIR}/debian_version" deb_version LIMIT_COUNT 1)
  # "<upstream version>-<Debian revision>", e.g. 0.1.0+git.4a49fdb-1.
  if(deb_version MATCHES "^([0-9][A-Za-z0-9.+~]*)-([0-9]+)$")
    set(CPACK_DEBIAN_PACKAGE_VERSION "${CMAKE_MATCH_1}")
    set(CPACK_DEBIAN_PACKAGE_RELEASE "${CMAKE_MATCH_2}")
  else()
    message(FATAL_ERROR "${CPACK_SORVIK_GENERATED_DIR}/debian_version holds no Debian version: ${deb_version}")
  endif()
endif()
