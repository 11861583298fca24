# Configures and builds examples/custom_node against this build tree's Ombrel package.
#   cmake -DSOURCE=<example dir> -DBUILD=<dir> -DOMBREL_DIR=<build tree> -DGENERATOR=<gen>
#         -DCXX=<compiler> -DBUILD_TYPE=<type> -P build_example.cmake
foreach(var SOURCE BUILD OMBREL_DIR GENERATOR CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_example.cmake needs -D${var}=...")
  endif()
endforeach()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}" -G "${GENERATOR}"
          "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
          "-DOmbrel_DIR=${OMBREL_DIR}"
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring the example failed (${configured})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD}" RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the example failed (${built})")
endif()
