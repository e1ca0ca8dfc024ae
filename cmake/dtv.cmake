# Helpers that every folder uses to declare its tests, fuzz targets and benchmarks, so that each
# build flavour defines (and therefore builds) only what it runs.
include_guard(GLOBAL)

# Aggregate targets scripts/test builds per flavour.
add_custom_target(dtv_tests)
add_custom_target(dtv_fuzzers)
add_custom_target(dtv_benches)

set(DTV_BUILD_TESTS ON)
if(DTV_FUZZ)
  set(DTV_BUILD_TESTS OFF)
endif()

# Test code is compiled at -O1 with GCC and at -O0 with clang (the system's own code keeps the
# flavour's level): GCC compiles test code at -O1 in half the time of -O2 (and no faster at -O0);
# clang compiles it at -O0 in less than half the time GCC or clang take at -O1, and unoptimised
# test code runs well enough.
# Test code leaves out the flavour's own options and definitions, so that it compiles alike in the
# normal and the AddressSanitizer + UndefinedBehaviorSanitizer flavour and the compiler cache serves
# the second from the first (scripts/test): under those sanitizers the system's code under test is
# checked, and the allocations of test code too (the runtime replaces the allocator), but not the
# test code's own accesses. ThreadSanitizer must see both sides of every synchronisation: there
# test code keeps the sanitizer and its definition, and leaves out only the optimisation.
# Each test program's sources start from cmake/test_prelude.h (those of the tests of windows from
# cmake/ui_test_prelude.h, platform/ui), precompiled once per flavour (it is most of what a small
# test compiles; dtv_prelude_object below). Test programs are compiled position-independent as the
# Qt ones must be, so that one header fits all. GCC builds use CMake's precompiled header.
set(DTV_TEST_PRELUDE ${CMAKE_CURRENT_LIST_DIR}/test_prelude.h)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(DTV_TEST_OPTIMISATION -O0)
else()
  set(DTV_TEST_OPTIMISATION -O1)
endif()
set(DTV_TEST_CODE_OPTIONS ${DTV_TEST_OPTIMISATION})
set(DTV_TEST_PROGRAM_OPTIONS ${DTV_TEST_CODE_OPTIONS} -fPIC)
if(DTV_SANITIZE MATCHES "thread")
  set(DTV_TEST_LEAVES_OUT_OPTIONS ${DTV_OPTIMISATION})
else()
  set(DTV_TEST_LEAVES_OUT_OPTIONS ${DTV_SYSTEM_CODE_OPTIONS})
endif()

# Precompiled preludes (clang): a header that the sources of a target, or of the test programs,
# start from is compiled once, as an object library of its own, and named to the compiler by
# -include-pch. Without a timestamp in it, the header compiles to the same bytes in every build
# tree of a checkout: the compiler cache serves it to another tree compiled with the same options,
# and then every object compiled with it (keyed on the header's path relative to the build folder
# and on its bytes). The header holds the templates its own code instantiates, instantiated, so
# that the sources do not each instantiate them again (a quarter to a third of a small test's
# time). Only headers whose meaning no source changes go into a prelude: no source defines a macro
# before its first include.
# dtv_prelude_object(<name> <header> [LIKE <target>]): the object library <name>_header compiles
# <header>; dtv_start_from names it to a target. With LIKE, it compiles with exactly <target>'s
# options, definitions and include folders (the compiler refuses, or reads otherwise, a header
# precompiled with others): its own, as they stand when this is called, and those of what it links.
set(DTV_PRELUDE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/prelude.cpp)
function(dtv_prelude_object name header)
  cmake_parse_arguments(P "" "LIKE" "" ${ARGN})
  set(object ${name}_header)
  add_library(${object} OBJECT ${DTV_PRELUDE_SOURCE})
  set_target_properties(${object} PROPERTIES UNITY_BUILD OFF)
  if(P_LIKE)
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES CXX_STANDARD CXX_EXTENSIONS
                     POSITION_INDEPENDENT_CODE CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
      get_target_property(value ${P_LIKE} ${property})
      if(value STREQUAL "value-NOTFOUND")
        set_property(TARGET ${object} PROPERTY ${property})
      else()
        set_property(TARGET ${object} PROPERTY ${property} ${value})
      endif()
    endforeach()
    get_target_property(libs ${P_LIKE} LINK_LIBRARIES)
    if(libs)
      target_link_libraries(${object} PRIVATE ${libs})
    endif()
  endif()
  # The header names the files it was compiled from as the compiler was given them, and every tree
  # the cache serves it to reads them there: so they are given as they stand in the checkout, not
  # relative to the build folder as the cache gives paths (through the folder of the tree that
  # compiled it first, which may be gone since).
  if(DTV_CCACHE)
    set(launcher ${DTV_CCACHE})
    list(TRANSFORM launcher REPLACE "^CCACHE_BASEDIR=.*" "CCACHE_BASEDIR=")
    set_target_properties(${object} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
  endif()
  set(no_timestamp "SHELL:-Xclang -fno-pch-timestamp")
  target_compile_options(${object} PRIVATE -x c++-header "SHELL:-include \"${header}\"" ${no_timestamp}
                         -fpch-instantiate-templates)
  # What the sources that start from it wait for: the header itself. (Made to wait for the object
  # library, they would wait only for what it waits for, and could read the header before it is
  # compiled, or while it is compiled again.)
  add_custom_target(${name} DEPENDS $<TARGET_OBJECTS:${object}>)
  set_target_properties(${name} PROPERTIES
    DTV_PRELUDE_OPTIONS "${no_timestamp};SHELL:-include-pch $<TARGET_OBJECTS:${object}>")
endfunction()

# dtv_start_from(<target> <prelude>): <target>'s sources start from <prelude>.
function(dtv_start_from target prelude)
  get_target_property(options ${prelude} DTV_PRELUDE_OPTIONS)
  target_compile_options(${target} PRIVATE ${options})
  add_dependencies(${target} ${prelude})
endfunction()

# dtv_prelude(<target> <header>): <target>'s sources start from <header>, precompiled with the
# target's own options (call it once the target has its options, definitions and links). GCC
# builds use CMake's precompiled header.
function(dtv_prelude target header)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    dtv_prelude_object(${target}_prelude ${header} LIKE ${target})
    dtv_start_from(${target} ${target}_prelude)
  else()
    target_precompile_headers(${target} PRIVATE ${header})
  endif()
endfunction()

# dtv_as_test_code(<target> <option>...): <target> compiles as test code, with <option>s.
function(dtv_as_test_code target)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT options)
    set(options)
  endif()
  if(DTV_TEST_LEAVES_OUT_OPTIONS)
    list(REMOVE_ITEM options ${DTV_TEST_LEAVES_OUT_OPTIONS})
  endif()
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${options} ${ARGN})
endfunction()

# dtv_test_prelude(<name> <header> [LIBS ...]) (clang): a prelude that test programs can start
# from, compiled as they are, with GoogleTest and <LIBS> (whose definitions the programs that start
# from it must all have too: the compiler refuses a header precompiled with a macro they lack).
function(dtv_test_prelude name header)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  dtv_prelude_object(${name} ${header})
  dtv_as_test_code(${name}_header ${DTV_TEST_PROGRAM_OPTIONS})
  target_link_libraries(${name}_header PRIVATE GTest::gtest ${P_LIBS})
endfunction()

if(DTV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # Linked into every test program (tests/common/leak_check.cpp, crash_report.cpp).
  add_library(dtv_leak_check OBJECT ${PROJECT_SOURCE_DIR}/tests/common/leak_check.cpp
                                    ${PROJECT_SOURCE_DIR}/tests/common/crash_report.cpp)
  dtv_as_test_code(dtv_leak_check ${DTV_TEST_PROGRAM_OPTIONS})
  target_link_libraries(dtv_leak_check PRIVATE GTest::gtest)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    dtv_test_prelude(dtv_test_prelude ${DTV_TEST_PRELUDE})
  else()
    add_executable(dtv_test_pch EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
    dtv_as_test_code(dtv_test_pch ${DTV_TEST_PROGRAM_OPTIONS})
    target_link_libraries(dtv_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(dtv_test_pch PRIVATE ${DTV_TEST_PRELUDE})
  endif()
endif()

# dtv_test_code_directory(<dir>): every target defined in <dir> and below is test code (kits,
# fixtures, test plug-ins): compiled at the tests' level. A target there that compiles the
# system's own sources (a driver module made for a test) sets DTV_SYSTEM_CODE and keeps the
# flavour's options.
function(dtv_test_code_directory dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(system ${target} DTV_SYSTEM_CODE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY" AND NOT system)
      get_target_property(options ${target} COMPILE_OPTIONS)
      if(NOT DTV_TEST_OPTIMISATION IN_LIST options)
        dtv_as_test_code(${target} ${DTV_TEST_CODE_OPTIONS})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    dtv_test_code_directory(${subdir})
  endforeach()
endfunction()

# dtv_built_paths(<target> <DEFINITION> <what>...): for each pair, <target> compiles with
# <DEFINITION> naming <what> (a target's file, or an absolute path in the build tree) relative to
# the build tree's top, so that its objects compile alike in every tree; tests/common/built_path.h
# finds it at run time. The target may be defined later.
function(dtv_built_paths target)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs definition what)
    if(NOT IS_ABSOLUTE ${what})
      set(what $<TARGET_FILE:${what}>)
    endif()
    target_compile_definitions(${target} PRIVATE
      ${definition}="$<PATH:RELATIVE_PATH,${what},${PROJECT_BINARY_DIR}>")
  endwhile()
endfunction()

# dtv_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [TIMEOUT s] [PRELUDE <prelude>])
# One executable is one CTest test, started through scripts/pinned (on a processor of its own where
# scripts/test asks). The label "concurrency" puts it in the thread-sanitizer run.
# Its sources start from the tests' prelude, or under clang from another dtv_test_prelude.
function(dtv_test name)
  cmake_parse_arguments(T "" "TIMEOUT;PRELUDE" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT DTV_BUILD_TESTS)
    return()
  endif()
  if(DTV_TEST_LABEL AND NOT DTV_TEST_LABEL IN_LIST T_LABELS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} dtv_leak_check GTest::gmock GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  dtv_as_test_code(${name} ${DTV_TEST_PROGRAM_OPTIONS})
  if(TARGET dtv_test_pch)
    target_precompile_headers(${name} REUSE_FROM dtv_test_pch)
  elseif(T_PRELUDE)
    dtv_start_from(${name} ${T_PRELUDE})
  else()
    dtv_start_from(${name} dtv_test_prelude)
  endif()
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/pinned $<TARGET_FILE:${name}> --gtest_brief=1)
  # A test given a longer limit is a long one: its limit is its cost, and ctest starts the costliest
  # first, so that no long test is left to run alone at the end of a parallel run. The others carry
  # no cost: ctest takes a cost it is given over the times it has measured, and orders these by
  # their times once a run of the tree (or one scripts/test learns from) has measured them.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_TIMEOUT GREATER 300)
    set_tests_properties(${name} PROPERTIES COST ${T_TIMEOUT})
  endif()
  # Each test keeps its settings (registry, plug-in registrations, device list) and its documents
  # (the viewer's stored channels and recordings per device) in folders of its own, so nothing one
  # test stores reaches another or the user's own; ENV may name others.
  # Tests host their devices in their own process (on the virtual clock where they run on it); a
  # test of the per-user host sets DTV_DRIVER_HOST through ENV. Real USB devices come only where a
  # test's settings name them (DTV_USB=none), so no other test opens libusb or starts its threads.
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "DTV_SOURCE_DIR=${PROJECT_SOURCE_DIR};DTV_BINARY_DIR=${PROJECT_BINARY_DIR};XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}.settings;XDG_DOCUMENTS_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}.documents;XDG_VIDEOS_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}.videos;DTV_DRIVER_HOST=inprocess;DTV_USB=none;${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  dtv_test_takes_a_processor(${name})
  add_dependencies(dtv_tests ${name})
endfunction()

# A test keeps one of the run's processors busy while it runs: scripts/test hands ctest as many as
# it runs tests side by side (a resource "processors"), and a plain ctest run ignores it.
function(dtv_test_takes_a_processor test)
  set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "processors:1")
endfunction()

# dtv_test_waits(<test>): a test whose time goes mostly on waits in real time (a driver host started
# again, the real USB stack's bounds and time-outs, seconds at a time) takes none of the run's
# processors and runs on any, so that the tests that compute go on beside it.
function(dtv_test_waits test)
  set_property(TEST ${test} PROPERTY RESOURCE_GROUPS "")
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "DTV_TEST_CPUS=")
endfunction()

# dtv_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS dir])
# Built only in the libFuzzer flavour; scripts/test runs each for a bounded time on its corpus.
function(dtv_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT DTV_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  # scripts/test reads this list: one "<binary>|<corpus>" line per fuzz target.
  set_property(GLOBAL APPEND PROPERTY DTV_FUZZ_TARGETS "$<TARGET_FILE:${name}>|${F_CORPUS}")
  add_dependencies(dtv_fuzzers ${name})
endfunction()

# dtv_bench(<name> SOURCES ... [LIBS ...])
function(dtv_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT DTV_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY DTV_BENCH_TARGETS "$<TARGET_FILE:${name}>")
  add_dependencies(dtv_benches ${name})
endfunction()

# Written at the end of configuration: the lists scripts/test walks.
function(dtv_write_target_lists)
  get_property(fuzz GLOBAL PROPERTY DTV_FUZZ_TARGETS)
  get_property(bench GLOBAL PROPERTY DTV_BENCH_TARGETS)
  string(REPLACE ";" "\n" fuzz "${fuzz}")
  string(REPLACE ";" "\n" bench "${bench}")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz_targets.txt CONTENT "${fuzz}\n")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/bench_targets.txt CONTENT "${bench}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL dtv_write_target_lists)
