# Helpers that give every target of the project the same flags.

set(OMBREL_WARNINGS -Wall -Wextra -Wpedantic -Werror)
# GCC 12 at -O2 reports impossible overlaps inside std::string (GCC bug 105329) and
# "may be used uninitialized" on std::string members of aggregates in arrays; both are noise
# there, so they stay off rather than failing optimised builds. It also takes Asio's coroutine
# frames, allocated by the frame's own operator new and released by its matching operator
# delete (which calls std::free), for a mismatched new/free once that code is inlined.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND OMBREL_WARNINGS -Wno-restrict -Wno-maybe-uninitialized -Wno-mismatched-new-delete)
endif()
# In a batch every source is a file the generated batch source includes, so GCC takes the
# types local to a source (anonymous namespaces, lambdas in coroutine frames) for a header's
# and warns that a type with linkage holds them; only real headers, which normal builds check,
# can make that true.
if(OMBREL_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND OMBREL_WARNINGS -Wno-subobject-linkage)
endif()

# Test code needs no speed of its own: the libraries and plug-ins it tests keep the build type's
# optimisation, and sources under tests/ (tests/CMakeLists.txt) compile in about two-thirds of
# the time at -O1. Debug builds keep -O0.
set(OMBREL_TEST_OPTIMIZATION $<$<NOT:$<CONFIG:Debug>>:-O1>)

function(ombrel_apply_common target)
  set_property(GLOBAL APPEND PROPERTY OMBREL_COMMON_TARGETS ${target})
  target_compile_options(${target} PRIVATE ${OMBREL_WARNINGS})
  target_compile_features(${target} PUBLIC cxx_std_20)
  # Sanitizer builds compile at -O1, the level the sanitizers are made for, with line tables
  # only (-g1): reports still name file and line, and the instrumented units, the longest of
  # the checks, compile much faster than at -O2 with full debug information.
  if(OMBREL_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -O1 -g1)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(OMBREL_TSAN)
    # GCC warns that TSan does not model the fences Asio uses; its mutexes order what matters.
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan
                                             -O1 -g1)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# ombrel_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A shared library: plug-ins loaded at run time link the same copies as the service.
function(ombrel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/ombrel>)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  ombrel_apply_common(${name})
  install(TARGETS ${name} EXPORT OmbrelTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# ombrel_add_test(<name> SOURCES ... [DEPS ...] [TIMEOUT <s>] [TEST_PER_SOURCE <prefix>])
# One GoogleTest binary, registered with CTest as one test. With TEST_PER_SOURCE, registered as
# one test per source instead, <prefix><source name without _test.cpp>, each running in a
# process of its own only the suites that source defines: process-wide state stays per source,
# as with a binary each, while the sources compile together (in unity batches they share the
# parsing and instantiation of their common fixtures). A suite defined in two sources, or a
# source that defines none, stops the configuration; a test that selects nothing fails.
function(ombrel_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;TEST_PER_SOURCE" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  ombrel_apply_common(${name})
  if(NOT DEFINED ARG_TEST_PER_SOURCE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    return()
  endif()
  set(owners)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source_path ${source} ABSOLUTE)
    # A new suite in a source configures again, so that its test runs it.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source_path})
    file(STRINGS ${source_path} lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    set(suites)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[A-Z_]+\\( *([A-Za-z0-9_]+).*" "\\1" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
    list(REMOVE_DUPLICATES suites)
    if(NOT suites)
      message(FATAL_ERROR "${name}: ${source} defines no test suite")
    endif()
    set(filter)
    foreach(suite IN LISTS suites)
      if(suite IN_LIST owners)
        message(FATAL_ERROR "${name}: test suite ${suite} is defined in more than one source")
      endif()
      list(APPEND owners ${suite})
      # Instances of parameterised suites are named <prefix>/<suite>, of typed ones <suite>/<n>.
      string(APPEND filter "${suite}.*:*/${suite}.*:${suite}/*:")
    endforeach()
    get_filename_component(stem ${source_path} NAME_WE)
    string(REGEX REPLACE "_test$" "" test_name ${stem})
    add_test(NAME ${ARG_TEST_PER_SOURCE}${test_name} COMMAND ${name} --gtest_filter=${filter})
    set_tests_properties(${ARG_TEST_PER_SOURCE}${test_name} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT} FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests")
  endforeach()
endfunction()

# ombrel_add_bench(<name> SOURCES ... [DEPS ...])
function(ombrel_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  ombrel_apply_common(${name})
endfunction()

# Precompiled headers shared between targets (GCC only). Most sources parse the same system
# headers (Boost.JSON, Asio's coroutine support, Eigen's core, fmt and, in tests, GoogleTest),
# which take most of their compile time, so one host target per kind precompiles them once and
# the others reuse its header (REUSE_FROM): the libraries and the other programs, the plug-in
# code (hidden visibility, like its units) and, because the code under tests/ has an
# optimisation level of its own (OMBREL_TEST_OPTIMIZATION) that GCC records in the header, the
# test programs (with GoogleTest) and the test plug-ins. GCC takes such a header only where the
# macros it saw are defined alike and -fpic/-fpie match, so a target shares one only if it
# links ombrel_net, Boost.JSON and fmt (and GoogleTest for the tests' header), and the programs
# outside tests/ compile position-independent like the libraries (-fPIC, valid in an
# executable; a header of their own took 15 s and saved nothing measurable); the others, the
# tests' helper libraries and programs without GoogleTest (a few, each built once) and targets
# with a header of their own parse as before. Called once, at the end of the top-level
# CMakeLists.txt, when every target exists.
function(ombrel_share_precompiled_headers)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(host_source ${CMAKE_BINARY_DIR}/ombrel_pch_host.cpp)
  file(CONFIGURE OUTPUT ${host_source} CONTENT "// Only compiles the shared precompiled header.\n")
  set(library_header ${PROJECT_SOURCE_DIR}/src/platform/precompiled.hpp)
  set(test_header ${PROJECT_SOURCE_DIR}/tests/support/precompiled.hpp)
  set(OMBREL_TEST_SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests)
  set(hosts)
  foreach(kind library plugin test test_plugin)
    set(host ombrel_pch_${kind})
    add_library(${host} OBJECT ${host_source})
    target_link_libraries(${host} PRIVATE ombrel_net Boost::json fmt::fmt Eigen3::Eigen)
    if(kind MATCHES "^test")
      target_compile_options(${host} PRIVATE ${OMBREL_TEST_OPTIMIZATION})
    endif()
    if(kind STREQUAL "test")
      target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock)
      target_precompile_headers(${host} PRIVATE ${test_header})
    else()
      target_precompile_headers(${host} PRIVATE ${library_header})
    endif()
    if(kind STREQUAL "test")
      # Test programs are position-independent executables; GCC takes a header only when that
      # setting is the same.
      set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${host} PRIVATE -fPIE)
    endif()
    if(kind MATCHES "plugin$")
      set_target_properties(${host} PROPERTIES
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endif()
    ombrel_apply_common(${host})
    list(APPEND hosts ${host})
  endforeach()

  get_property(targets GLOBAL PROPERTY OMBREL_COMMON_TARGETS)
  list(REMOVE_DUPLICATES targets)
  foreach(target IN LISTS targets)
    if(target IN_LIST hosts)
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    _ombrel_link_closure(${target} closure)
    if(NOT ("ombrel_net" IN_LIST closure AND "Boost::json" IN_LIST closure
            AND "fmt::fmt" IN_LIST closure))
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    get_target_property(dir ${target} SOURCE_DIR)
    cmake_path(IS_PREFIX OMBREL_TEST_SOURCE_DIR "${dir}" in_tests)
    if(type STREQUAL "EXECUTABLE")
      if("GTest::gtest" IN_LIST closure)
        set(host ombrel_pch_test)
      elseif(in_tests)
        continue()
      else()
        set(host ombrel_pch_library)
        target_compile_options(${target} PRIVATE -fPIC)
      endif()
    elseif("GTest::gtest" IN_LIST closure)
      continue()
    elseif(visibility STREQUAL "hidden")
      set(host ombrel_pch_plugin)
      if(in_tests)
        set(host ombrel_pch_test_plugin)
      endif()
    elseif(in_tests)
      continue()
    else()
      set(host ombrel_pch_library)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${host})
  endforeach()
endfunction()

# The targets whose usage requirements reach <target>'s sources: what it links itself, and
# what those pass on (their INTERFACE_LINK_LIBRARIES), transitively.
function(_ombrel_link_closure target out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen)
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT item OR item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(passed ${item} INTERFACE_LINK_LIBRARIES)
    if(passed)
      list(APPEND pending ${passed})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
