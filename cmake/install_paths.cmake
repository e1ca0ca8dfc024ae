# The install folders of the system (cmake/install.cmake) and the paths the installed viewer
# finds its library and data folders by, relative to its own folder. They are taken between the
# full folders, so that a folder given as an absolute path (-DCMAKE_INSTALL_LIBDIR=/usr/lib64)
# is found as well as one under the prefix.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(DTV_INSTALL_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR}/solvane-dtv)
set(DTV_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/solvane-dtv)
file(RELATIVE_PATH DTV_INSTALLED_LIBRARY_FROM_VIEWER ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/solvane-dtv)
file(RELATIVE_PATH DTV_INSTALLED_DATA_FROM_VIEWER ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/solvane-dtv)
