# Writes the drivers' udev rules (scripts/udev-rules) to a file, at build time:
#   cmake -DSCRIPT=<scripts/udev-rules> -DDRIVERS=<drivers folder> -DRULES=<file> -P udev_rules.cmake
execute_process(COMMAND ${SCRIPT} ${DRIVERS} OUTPUT_FILE ${RULES}.new RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${RULES}.new)
  message(FATAL_ERROR "the udev rules of the drivers in ${DRIVERS} could not be written (see above)")
endif()
file(RENAME ${RULES}.new ${RULES})
