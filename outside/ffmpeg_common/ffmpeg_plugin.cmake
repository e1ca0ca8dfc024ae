# Included by each FFmpeg-backed component's folder (the outside folders are added in name order,
# so the helper cannot wait for this folder's own CMakeLists.txt).
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET GLOBAL
                  libavcodec libavformat libavfilter libavutil libswscale libswresample)

# outside_ffmpeg_plugin(<name> SOURCES ... [LIBS ...]): an FFmpeg-backed filter plug-in.
function(outside_ffmpeg_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  dtv_com_plugin(${name} SOURCES ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS} outside_ffmpeg)
  dshow_plugin_link(${name})
endfunction()
