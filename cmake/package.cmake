# The Debian package (scripts/package): what `cmake --install` puts under the prefix /usr, with the
# package's dependencies worked out from the installed programs and libraries (dpkg-shlibdeps).
# Only the normal flavour packages: the sanitizer flavours' programs are test programs.
if(DTV_SANITIZE OR DTV_FUZZ)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${DTV_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Solvane")
# The version is this build's (cmake/version.cmake), read when the package is made: a package
# built from a later commit has a higher version, which apt installs over the older one.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PROJECT_CONFIG_FILE ${DTV_VERSION_DIR}/dtv_version.cmake)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Digital television viewer with its USB tuner drivers")
# One text of lines of at most 80 columns (set() with several texts would make a list, whose
# separators would show).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Watches and records digital television (ISDB-T, ISDB-S, DVB-T2, ATSC) from\n"
    "USB tuners: the viewer, its media graph library and filter plug-ins, and the\n"
    "tuner drivers in a per-user driver host, with the udev rules that open the\n"
    "tuners to the user at the seat. It also plays MPEG, ASF, AVI and MIDI files.\n"
    "Data broadcasts are not shown. Waking the computer for a booked recording\n"
    "needs solvane-tv-wake-alarm, run once by the administrator.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DTV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no program links and the viewer needs at run time: Qt's platform plug-in for X11 windows
# (xcb, in libqt6gui6) and Qt's own words in the user's language (its file dialogs).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6gui6, qt6-translations-l10n")
# The faces the windows and captions name (DejaVu Sans, Noto Sans CJK), Qt's platform plug-in for
# Wayland windows, and the General MIDI sound font MIDI files play with (FluidSynth itself is a
# linked library).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-noto-cjk, hicolor-icon-theme, qt6-wayland, fluid-soundfont-gm")
# The maintainer scripts load the udev rules (no library of the package is in the linker's path,
# so they call no ldconfig).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
include(CPack)

# What a Debian package holds beside the programs: the copyright, this build's changelog entry
# (cmake/version.cmake; a version without a Debian revision makes the package native, whose
# changelog is changelog.gz), the manual pages (gzip -9n), the type of the recordings for the
# file managers (packaging/solvane-tv-recording.xml), lintian's overrides (words of the messages in
# other languages that its English dictionary takes for misspellings) and the wake-alarm step as a command of the
# administrator's.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${DTV_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${doc_dir})
install(FILES ${DTV_CHANGELOG_FILE} DESTINATION ${doc_dir})
set(manual_pages)
foreach(page solvane-tv.1 solvane-tv-wake-alarm.8)
  set(compressed ${PROJECT_BINARY_DIR}/packaging/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" sh ${PROJECT_SOURCE_DIR}/packaging/${page} ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${page}
    COMMENT "The manual page ${page}"
    VERBATIM)
  list(APPEND manual_pages ${compressed})
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(dtv_manual_pages ALL DEPENDS ${manual_pages})
add_dependencies(dtv_installed dtv_manual_pages dtv_version)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${DTV_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/solvane-tv-recording.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/install-wake-alarm DESTINATION ${CMAKE_INSTALL_SBINDIR}
        RENAME solvane-tv-wake-alarm)
