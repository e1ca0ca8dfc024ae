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
# Each test program's sources start from cmake/test_prelude.h, precompiled once per flavour (it is
# most of what a small test compiles). Test programs are compiled position-independent as the Qt
# ones must be, so that one header fits all. GCC builds use CMake's precompiled header. For clang
# the header is compiled as an object of its own and named to the compiler by -include-pch, which
# the compiler cache keys on its path relative to the build folder and on its bytes: the second
# flavour is served the header the first compiled, and then every test object compiled with it.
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

if(DTV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Without a timestamp in it, the header compiles to the same bytes in every build tree.
    set(no_timestamp "SHELL:-Xclang -fno-pch-timestamp")
    add_library(dtv_test_prelude OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_prelude_header.cpp)
    dtv_as_test_code(dtv_test_prelude ${DTV_TEST_PROGRAM_OPTIONS} -x c++-header ${no_timestamp})
    target_link_libraries(dtv_test_prelude PRIVATE GTest::gtest)
    set_target_properties(dtv_test_prelude PROPERTIES UNITY_BUILD OFF)
    list(APPEND DTV_TEST_PROGRAM_OPTIONS ${no_timestamp} "SHELL:-include-pch $<TARGET_OBJECTS:dtv_test_prelude>")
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

# dtv_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [TIMEOUT s])
# One executable is one CTest test. The label "concurrency" puts it in the thread-sanitizer run.
function(dtv_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT DTV_BUILD_TESTS)
    return()
  endif()
  if(DTV_TEST_LABEL AND NOT DTV_TEST_LABEL IN_LIST T_LABELS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  dtv_as_test_code(${name} ${DTV_TEST_PROGRAM_OPTIONS})
  if(TARGET dtv_test_pch)
    target_precompile_headers(${name} REUSE_FROM dtv_test_pch)
  else()
    add_dependencies(${name} dtv_test_prelude)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Each test keeps its settings (registry, plug-in registrations, device list) and its documents
  # (the viewer's stored channels and recordings per device) in folders of its own, so nothing one
  # test stores reaches another or the user's own; ENV may name others.
  # A test given a longer limit is a long one: ctest starts the costliest first, so that no long
  # test is left to run alone at the end of a parallel run.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} COST ${T_TIMEOUT}
    ENVIRONMENT "DTV_SOURCE_DIR=${PROJECT_SOURCE_DIR};DTV_BINARY_DIR=${PROJECT_BINARY_DIR};XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}.settings;XDG_DOCUMENTS_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}.documents;${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  add_dependencies(dtv_tests ${name})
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
