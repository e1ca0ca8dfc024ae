# Writes the files that carry the build's version, at build time (cmake/version.cmake runs it at
# every build; a file is written only when its text changes, so that what uses it builds again
# only after a commit):
#   cmake -DSOURCE=<source tree> -DOUT=<folder> -DPROJECT_VERSION=<x.y.z> -DPACKAGE=<name>
#         -DMAINTAINER=<name and address> -DMETAINFO=<template> [-DREVISION=<commit>] -P version_files.cmake
# REVISION (default HEAD, the tree as it is) gives the version another commit had (the install
# check compares the package's with the one before).
# The version is the project's followed by the count of commits and the short commit name, as
# `git describe` gives them: 1.0.0+1125.g84fdc9c (a later commit counts more, so a package built
# from it is newer). A tree with changes not yet committed adds ".dirty"; a shallow clone, whose
# count is short, says so with a lower version (1.0.0~shallow17.g84fdc9c); a tree without git
# (an unpacked archive) has 1.0.0~nogit, which sorts before every version built from git.
# The date is the commit's (of a tree without git: SOURCE_DATE_EPOCH, else that of CMakeLists.txt).
#   <OUT>/dtv_version.h        DTV_VERSION, DTV_VERSION_DATE for the programs
#   <OUT>/dtv_version.cmake    the same for CPack (CPACK_PROJECT_CONFIG_FILE)
#   <OUT>/<METAINFO's name>    the AppStream data with its release
#   <OUT>/changelog.gz         the package's changelog entry for this build (gzip -9n)
set(git_dir "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE} rev-parse --show-toplevel OUTPUT_VARIABLE top
                  RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # Only the source tree's own repository: an unpacked archive inside another one has none.
  file(REAL_PATH ${SOURCE} source_path)
  if(NOT failed AND EXISTS "${top}")
    file(REAL_PATH ${top} top)
  endif()
  if(NOT failed AND top STREQUAL source_path)
    set(git_dir ${top})
  endif()
endif()

if(NOT REVISION)
  set(REVISION HEAD)
endif()
if(git_dir)
  macro(git out)
    execute_process(COMMAND ${GIT} -C ${SOURCE} ${ARGN} OUTPUT_VARIABLE ${out} OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endmacro()
  git(count rev-list --count ${REVISION})
  git(hash rev-parse --short=7 ${REVISION})
  git(full_hash rev-parse ${REVISION})
  git(epoch log -1 --format=%ct ${REVISION})
  git(shallow rev-parse --is-shallow-repository)
  # Changes not committed (untracked files aside): the build is not the commit's.
  set(changed 0)
  if(REVISION STREQUAL "HEAD")
    execute_process(COMMAND ${GIT} -C ${SOURCE} diff --quiet HEAD -- RESULT_VARIABLE changed ERROR_QUIET)
  endif()
  if(shallow STREQUAL "true")
    set(version "${PROJECT_VERSION}~shallow${count}.g${hash}")
  else()
    set(version "${PROJECT_VERSION}+${count}.g${hash}")
  endif()
  if(changed)
    string(APPEND version ".dirty")
  endif()
  set(origin "commit ${full_hash}")
else()
  set(version "${PROJECT_VERSION}~nogit")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch $ENV{SOURCE_DATE_EPOCH})
  else()
    file(TIMESTAMP ${SOURCE}/CMakeLists.txt epoch "%s" UTC)
  endif()
  set(origin "a source tree without git")
endif()

# The dates, in UTC, from the epoch (CMake formats only the current time, or SOURCE_DATE_EPOCH's).
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP date "%Y-%m-%d" UTC)
string(TIMESTAMP weekday "%a" UTC)
string(TIMESTAMP day "%d" UTC)
string(TIMESTAMP month "%b" UTC)
string(TIMESTAMP rest "%Y %H:%M:%S" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")

file(CONFIGURE OUTPUT ${OUT}/dtv_version.h CONTENT
"// Written at build time (cmake/version_files.cmake): the version of this build.
#pragma once
#define DTV_VERSION \"${version}\"
#define DTV_VERSION_DATE \"${date}\"
" @ONLY)
file(CONFIGURE OUTPUT ${OUT}/dtv_version.cmake CONTENT
"# Written at build time (cmake/version_files.cmake): the version of this build, for CPack.
set(CPACK_PACKAGE_VERSION \"${version}\")
set(CPACK_DEBIAN_PACKAGE_VERSION \"${version}\")
set(DTV_VERSION_DATE \"${date}\")
" @ONLY)

set(DTV_VERSION ${version})
set(DTV_VERSION_DATE ${date})
get_filename_component(metainfo_name ${METAINFO} NAME)
configure_file(${METAINFO} ${OUT}/${metainfo_name} @ONLY)

# The changelog entry, compressed as Debian's tools do (-n: no name or time in the header, so the
# same build gives the same bytes); written again only when its text changed.
set(changelog_text "${PACKAGE} (${version}) unstable; urgency=medium

  * Built from ${origin}.

 -- ${MAINTAINER}  ${weekday}, ${day} ${month} ${rest} +0000
")
set(changelog ${OUT}/changelog)
if(NOT EXISTS ${changelog}.gz OR NOT EXISTS ${changelog})
  set(old "")
else()
  file(READ ${changelog} old)
endif()
if(NOT old STREQUAL changelog_text)
  file(WRITE ${changelog} "${changelog_text}")
  execute_process(COMMAND gzip -9nc ${changelog} OUTPUT_FILE ${changelog}.gz RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${changelog}")
  endif()
endif()
