# The Debian package (scripts/package): what `cmake --install` puts under the prefix /usr, with the
# package's dependencies worked out from the installed programs and libraries (dpkg-shlibdeps).
# Only the normal flavour packages: the sanitizer flavours' programs are test programs.
if(DTV_SANITIZE OR DTV_FUZZ)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME solvane-tv)
set(CPACK_PACKAGE_VENDOR "Solvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Digital television viewer with its USB tuner drivers")
# One text of three lines (set() with three texts would make a list, whose separators would show).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Watches and records digital television (ISDB-T, ISDB-S, DVB-T2, ATSC) from USB tuners: the viewer, its\n"
    "media graph library and filter plug-ins, and the tuner drivers in a per-user driver host, with the\n"
    "udev rules that open the tuners to the user at the seat.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Solvane DTV developers <dtv@solvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no program links and the viewer needs at run time: Qt's platform plug-ins (the windows on X11
# and Wayland) and Qt's own words in the user's language (its file dialogs).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
# The faces the windows and captions name (DejaVu Sans, Noto Sans CJK).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-noto-cjk, hicolor-icon-theme")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
include(CPack)
