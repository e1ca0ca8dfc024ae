# Where `cmake --install` (and the Debian package, scripts/package) puts the system, in the usual
# GNUInstallDirs layout under the prefix:
#   bin/solvane-tv                              the viewer, on the PATH
#   <libdir>/solvane-dtv/                       the program's own library folder: the media graph
#     solvane-dtv-driver-host, Quillon.so         library, the driver host, the per-user install
#     drivers/, plugins/                          tool, the drivers and the viewer's plug-ins
#   share/solvane-dtv/                          the language files and the still-capture sound,
#     broadcast/                                  and the simulated broadcast the simulated tuners stream
#   share/applications, icons, metainfo         the menu entry, its icons and its AppStream data
#   lib/udev/rules.d/70-solvane-dtv.rules       the USB tuners open to the user at the seat
# The installed programs find each other from where they are: the compiled-in paths
# (cmake/install_paths.cmake) are relative to the folder of the viewer.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake)

set(DTV_INSTALLED_VIEWER_NAME solvane-tv)
# udev reads /usr/lib/udev/rules.d (the package's prefix /usr); an install under another prefix
# names /etc/udev/rules.d here, or installs the rules with scripts/install-udev-rules.
set(DTV_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where the udev rules go, under the install prefix unless absolute")

# What the install takes, built by scripts/test beside the tests (most of it the tests build
# anyway): the install and the package build nothing themselves, not even the rest of the tree
# (CPack's install step would otherwise build every target first).
add_custom_target(dtv_installed)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)


# The udev rules of the installed drivers, generated from their manifests once every driver is known
# (at the end of the top folder) and installed where udev reads them.
function(dtv_udev_rules)
  get_property(deliverables GLOBAL PROPERTY DTV_DRIVER_DELIVERABLES)
  set(manifests)
  foreach(name IN LISTS deliverables)
    get_target_property(manifest ${name} DTV_MANIFEST)
    if(manifest)
      list(APPEND manifests ${manifest})
    endif()
  endforeach()
  if(NOT manifests)
    return()
  endif()
  set(rules ${PROJECT_BINARY_DIR}/lib/solvane-dtv/70-solvane-dtv.rules)
  add_custom_command(
    OUTPUT ${rules}
    COMMAND ${CMAKE_COMMAND} -DSCRIPT=${PROJECT_SOURCE_DIR}/scripts/udev-rules -DDRIVERS=${DTV_DRIVERS_DIR}
            -DRULES=${rules} -P ${PROJECT_SOURCE_DIR}/cmake/udev_rules.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/udev-rules ${PROJECT_SOURCE_DIR}/cmake/udev_rules.cmake ${manifests}
            ${deliverables}
    COMMENT "udev rules of the drivers"
    VERBATIM)
  add_custom_target(dtv_udev_rules ALL DEPENDS ${rules})
  add_dependencies(dtv_installed dtv_udev_rules)
  install(FILES ${rules} DESTINATION ${DTV_UDEV_RULES_DIR})
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL dtv_udev_rules)
