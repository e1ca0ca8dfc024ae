cmake_minimum_required(VERSION 3.25)
# The paths the installed viewer finds its library and data folders by, from its own folder, for
# the usual layouts and for folders given as absolute paths:
#   cmake -P install_paths_test.cmake
set(cases
  "/usr/local|||../lib/solvane-dtv|../share/solvane-dtv"
  "/opt/solvane|lib64||../lib64/solvane-dtv|../share/solvane-dtv"
  "/usr/local|/usr/lib64||../../lib64/solvane-dtv|../share/solvane-dtv"
  "/usr|lib/x86_64-linux-gnu|/usr/share|../lib/x86_64-linux-gnu/solvane-dtv|../share/solvane-dtv")
set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 prefix)
  list(GET fields 1 libdir)
  list(GET fields 2 datadir)
  list(GET fields 3 library_expected)
  list(GET fields 4 data_expected)
  set(given -DCMAKE_INSTALL_PREFIX=${prefix})
  if(libdir)
    list(APPEND given -DCMAKE_INSTALL_LIBDIR=${libdir})
  endif()
  if(datadir)
    list(APPEND given -DCMAKE_INSTALL_DATADIR=${datadir})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} ${given} -DPATHS=${CMAKE_CURRENT_LIST_DIR}/../../cmake/install_paths.cmake
            -P ${CMAKE_CURRENT_LIST_DIR}/install_paths_print.cmake
    OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE result)
  string(STRIP "${printed}" printed)
  if(NOT result EQUAL 0 OR NOT printed STREQUAL "${library_expected}|${data_expected}")
    message("FAIL: prefix ${prefix}, libdir '${libdir}', datadir '${datadir}': '${printed}', not "
            "'${library_expected}|${data_expected}' ${errors}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the installed viewer would not find its folders (above)")
endif()
message("ok: the installed viewer's folders from its own, for each layout")
