# The build's version (cmake/version_files.cmake): worked out again at every build, from the commit
# the tree is at, into a few small generated files. Each is written only when its text changes, so
# after a commit only the program that prints the version, the AppStream data and the package's
# changelog are made again, and nothing is configured again.
#   DTV_VERSION_DIR        the folder of dtv_version.h (what includes it depends on dtv_version)
#   DTV_METAINFO_FILE      the AppStream data with this build's release
#   DTV_CHANGELOG_FILE     the package's changelog (gzip -9n)
include_guard(GLOBAL)
set(DTV_VERSION_DIR ${PROJECT_BINARY_DIR}/version)
set(DTV_PACKAGE_NAME solvane-tv)
set(DTV_PACKAGE_MAINTAINER "Solvane DTV developers <dtv@solvane.invalid>")
set(DTV_DESKTOP_ID org.solvane.SolvaneTV)
set(DTV_METAINFO_FILE ${DTV_VERSION_DIR}/${DTV_DESKTOP_ID}.metainfo.xml)
set(DTV_CHANGELOG_FILE ${DTV_VERSION_DIR}/changelog.gz)
add_custom_target(dtv_version
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DOUT=${DTV_VERSION_DIR} -DPROJECT_VERSION=${PROJECT_VERSION}
          -DPACKAGE=${DTV_PACKAGE_NAME} "-DMAINTAINER=${DTV_PACKAGE_MAINTAINER}"
          -DMETAINFO=${PROJECT_SOURCE_DIR}/viewer/desktop/${DTV_DESKTOP_ID}.metainfo.xml
          -P ${PROJECT_SOURCE_DIR}/cmake/version_files.cmake
  BYPRODUCTS ${DTV_VERSION_DIR}/dtv_version.h ${DTV_VERSION_DIR}/dtv_version.cmake ${DTV_METAINFO_FILE}
             ${DTV_CHANGELOG_FILE}
  COMMENT "The build's version"
  VERBATIM)
