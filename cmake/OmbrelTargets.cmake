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

function(ombrel_apply_common target)
  target_compile_options(${target} PRIVATE ${OMBREL_WARNINGS})
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(OMBREL_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(OMBREL_TSAN)
    # GCC warns that TSan does not model the fences Asio uses; its mutexes order what matters.
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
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

# ombrel_add_test(<name> SOURCES ... [DEPS ...] [PCH <header>] [TIMEOUT <s>])
# One GoogleTest binary, registered with CTest as one test; PCH precompiles a header for its
# sources when several of them parse the same heavy headers.
function(ombrel_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;PCH" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  ombrel_apply_common(${name})
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# ombrel_add_bench(<name> SOURCES ... [DEPS ...])
function(ombrel_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  ombrel_apply_common(${name})
endfunction()
