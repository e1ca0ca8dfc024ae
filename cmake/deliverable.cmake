# Driver deliverables: the driver core compiled with one board and that deliverable's variant, as
# a module the driver host loads, named as the product names it (VOLQK2NB9.so), with its manifest
# (<NAME>.manifest, kept beside the board's sources) copied next to it.
#
#   dtv_driver_deliverable(<NAME>
#     BOARD_SOURCES <the board's sources>          compiled per deliverable
#     OBJECT_LIBS   <chip object libraries>        built once, their objects linked in
#     LIBS          <static libraries>             built once (drivers/boards/common: boards_common)
#     MANIFEST      <path of NAME.manifest>)
#
# The core's and the board's sources see DTV_VARIANT_<NAME>: the core reads it for the few things
# that differ per product (only its sources that read it compile again for the deliverable, see
# drivers/it9300_lib/CMakeLists.txt), a board for its wiring. Every deliverable is listed in the global
# property DTV_DRIVER_DELIVERABLES (target names); the board fixture (tests/boards_kit) loads them.
#
# Example (drivers/boards/five_stream/CMakeLists.txt):
#   dtv_driver_deliverable(VOLQK2NB9 BOARD_SOURCES ${five_stream_sources}
#     OBJECT_LIBS frontend_sony frontend_helene LIBS boards_common
#     MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/VOLQK2NB9.manifest)
#
# Installed drivers: every deliverable and its manifest are also put into one drivers folder,
# DTV_DRIVERS_DIR (lib/solvane-dtv/drivers in the build tree) and the same folder under the
# install prefix's library folder; the driver host lists the installed drivers from there.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/install.cmake)

set(DTV_DRIVERS_DIR ${PROJECT_BINARY_DIR}/lib/solvane-dtv/drivers CACHE INTERNAL "installed driver deliverables")
set(DTV_DRIVERS_INSTALL_DIR ${DTV_INSTALL_LIBRARY_DIR}/drivers CACHE INTERNAL
    "installed driver deliverables, under the install prefix")

function(dtv_driver_deliverable name)
  cmake_parse_arguments(D "" "MANIFEST" "BOARD_SOURCES;OBJECT_LIBS;LIBS" ${ARGN})
  it9300_core_objects(${name} core)
  list(PREPEND D_OBJECT_LIBS ${core})
  set(objects)
  foreach(lib IN LISTS D_OBJECT_LIBS)
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  ks_driver_module(${name} SOURCES ${D_BOARD_SOURCES} ${objects} LIBS ${D_LIBS})
  target_compile_definitions(${name} PRIVATE DTV_VARIANT_${name})
  foreach(lib IN LISTS D_OBJECT_LIBS)
    add_dependencies(${name} ${lib})
  endforeach()
  if(D_MANIFEST)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${D_MANIFEST} $<TARGET_FILE_DIR:${name}>/${name}.manifest
      COMMAND ${CMAKE_COMMAND} -E make_directory ${DTV_DRIVERS_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${name}> ${DTV_DRIVERS_DIR}/
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${D_MANIFEST} ${DTV_DRIVERS_DIR}/${name}.manifest)
    set_target_properties(${name} PROPERTIES DTV_MANIFEST ${D_MANIFEST})
    # A manifest changed relinks its deliverable, and so is copied again.
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${D_MANIFEST})
    install(TARGETS ${name} LIBRARY DESTINATION ${DTV_DRIVERS_INSTALL_DIR})
    install(FILES ${D_MANIFEST} DESTINATION ${DTV_DRIVERS_INSTALL_DIR} RENAME ${name}.manifest)
  endif()
  set_property(GLOBAL APPEND PROPERTY DTV_DRIVER_DELIVERABLES ${name})
endfunction()
