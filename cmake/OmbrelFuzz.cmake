# The fuzz configuration: every target built by clang with libFuzzer's coverage, ASan and UBSan,
# and the fuzz targets of fuzz/ (one executable each, built together by `ombrel_fuzzers`).
#
#   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DOMBREL_FUZZ=ON \
#         -DOMBREL_BUILD_TESTS=OFF -DOMBREL_BUILD_BENCH=OFF
#   cmake --build build/fuzz --target ombrel_fuzzers
#   scripts/run-fuzzers build/fuzz 60
#
# Building that one target builds the fuzz targets and only the libraries they link.
include_guard(GLOBAL)

option(OMBREL_FUZZ "Build the fuzz targets (clang, libFuzzer, ASan and UBSan)" OFF)

if(OMBREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OMBREL_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # The sanitizers are set here for every target rather than through OMBREL_SANITIZE, whose
  # flags come after these and would turn UBSan's function-type check back on: clang 14 cannot
  # emit that check's data for coroutines ("Cannot represent a difference across sections").
  # Coverage feedback comes from the libraries too, not only from the targets; a UBSan finding
  # ends the run, so that the fuzzer keeps the input that caused it.
  set(OMBREL_SANITIZE OFF)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The documentation pages' assets (npm ci) are of no use to the fuzz targets.
  set(OMBREL_NPM OFF CACHE FILEPATH "npm: not used by the fuzz configuration")
endif()

# ombrel_add_fuzzer(<name> SOURCES ... [DEPS ...])
# bin/fuzz_<name>, a libFuzzer executable; its seed corpus is fuzz/corpus/<name>.
function(ombrel_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  ombrel_apply_common(fuzz_${name})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET ombrel_fuzzers)
    add_custom_target(ombrel_fuzzers)
  endif()
  add_dependencies(ombrel_fuzzers fuzz_${name})
endfunction()
