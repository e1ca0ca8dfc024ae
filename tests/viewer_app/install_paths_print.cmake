cmake_minimum_required(VERSION 3.25)
# Prints the library and data folders of an install as the viewer finds them from its folder
# (install_paths_test.cmake): cmake -DCMAKE_INSTALL_PREFIX=... [-DCMAKE_INSTALL_LIBDIR=...]
#   [-DCMAKE_INSTALL_DATADIR=...]
#   -DPATHS=<cmake/install_paths.cmake> -P install_paths_print.cmake
include(${PATHS})
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${DTV_INSTALLED_LIBRARY_FROM_VIEWER}|${DTV_INSTALLED_DATA_FROM_VIEWER}")
