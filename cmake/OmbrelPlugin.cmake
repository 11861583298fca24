# Building node plug-ins, in this tree (the built-ins, test plug-ins) and out of it
# (find_package(Ombrel) brings this file along).
#
# ombrel_add_node_plugin(<target> SOURCES <src>... METADATA <metadata.json>
#                        [CATEGORY <dir>] [NAME <dir>] [OUTPUT_DIR <root>] [INSTALL_DIR <root>]
#                        [DEPS <lib>...] [OBJECTS])
#   Builds <root>/<category>/<name>/node.so from the sources and copies the metadata file to
#   <root>/<category>/<name>/metadata.json: the layout that plug-in discovery scans. With
#   OBJECTS the sources are compiled as the object library <target>_unit, which the unit is
#   linked from and which a test may link to have the unit's classes in its own binary (compile
#   settings then go on <target>_unit).
#   CATEGORY defaults to the name of the parent of the current source directory, NAME to the
#   name of the current source directory (src/tulmex_ombrel/nodes/<category>/<plugin>/).
#   OUTPUT_DIR defaults to the built-in root in this tree (<build>/lib/ombrel/nodes, installed
#   to <libdir>/ombrel/nodes) and to <build>/ombrel_nodes out of it. INSTALL_DIR (a root below
#   the install prefix) adds an install rule; built-ins get one by default.
#
# ombrel_export_package()
#   The CMake package "Ombrel" (targets Ombrel::<library>) for the build tree and for an
#   installation, with the headers. Called once by the service's own build.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(OMBREL_PLUGIN_CMAKE_FILE "${CMAKE_CURRENT_LIST_FILE}")

function(ombrel_add_node_plugin target)
  cmake_parse_arguments(ARG "OBJECTS" "METADATA;CATEGORY;NAME;OUTPUT_DIR;INSTALL_DIR"
                        "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES OR NOT ARG_METADATA)
    message(FATAL_ERROR "ombrel_add_node_plugin(${target}): SOURCES and METADATA are required")
  endif()
  if(NOT ARG_NAME)
    get_filename_component(ARG_NAME "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  endif()
  if(NOT ARG_CATEGORY)
    get_filename_component(parent "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
    get_filename_component(ARG_CATEGORY "${parent}" NAME)
  endif()

  # In this tree the framework is the target itself; outside it, the imported one.
  if(TARGET ombrel_nodes)
    set(framework ombrel_nodes)
    get_target_property(imported ombrel_nodes IMPORTED)
  elseif(TARGET Ombrel::ombrel_nodes)
    set(framework Ombrel::ombrel_nodes)
    set(imported TRUE)
  else()
    message(FATAL_ERROR "ombrel_add_node_plugin(${target}): find_package(Ombrel) first")
  endif()

  if(NOT ARG_OUTPUT_DIR)
    if(NOT imported)
      set(ARG_OUTPUT_DIR "${CMAKE_BINARY_DIR}/lib/ombrel/nodes")
      if(NOT ARG_INSTALL_DIR)
        set(ARG_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/ombrel/nodes")
      endif()
    else()
      set(ARG_OUTPUT_DIR "${CMAKE_BINARY_DIR}/ombrel_nodes")
    endif()
  endif()
  set(dir "${ARG_OUTPUT_DIR}/${ARG_CATEGORY}/${ARG_NAME}")

  if(ARG_OBJECTS)
    # Compiled once, into <target>_unit: a test that needs the unit's classes links the same
    # objects into its binary instead of compiling the sources again.
    add_library(${target}_unit OBJECT ${ARG_SOURCES})
    target_link_libraries(${target}_unit PUBLIC ${framework} ${ARG_DEPS})
    set_target_properties(${target}_unit PROPERTIES
      POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    set(compiled ${target}_unit)
    add_library(${target} MODULE $<TARGET_OBJECTS:${target}_unit>)
  else()
    set(compiled ${target})
    add_library(${target} MODULE ${ARG_SOURCES})
  endif()
  target_link_libraries(${target} PRIVATE ${framework} ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME node
    SUFFIX ".so"
    # A generator expression keeps multi-config generators from adding a per-config folder.
    LIBRARY_OUTPUT_DIRECTORY "$<1:${dir}>"
    # Only the entry is exported: classes of the same name in two plug-ins stay apart.
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    INSTALL_RPATH "$ORIGIN/../../../..")
  if(COMMAND ombrel_apply_common)
    if(ARG_OBJECTS)
      ombrel_apply_common(${target}_unit)
    endif()
    ombrel_apply_common(${target})
  else()
    target_compile_features(${compiled} PRIVATE cxx_std_20)
    if(OMBREL_SANITIZE)
      target_compile_options(${compiled} PRIVATE
                             -fsanitize=address,undefined -fno-omit-frame-pointer)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
  endif()

  configure_file("${ARG_METADATA}" "${dir}/metadata.json" COPYONLY)

  if(ARG_INSTALL_DIR)
    install(TARGETS ${target} LIBRARY DESTINATION "${ARG_INSTALL_DIR}/${ARG_CATEGORY}/${ARG_NAME}")
    install(FILES "${dir}/metadata.json"
            DESTINATION "${ARG_INSTALL_DIR}/${ARG_CATEGORY}/${ARG_NAME}")
  endif()
endfunction()

function(ombrel_export_package)
  include(CMakePackageConfigHelpers)
  set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Ombrel")
  if(NOT DEFINED OMBREL_SANITIZE)
    set(OMBREL_SANITIZE OFF)
  endif()

  set(dependencies [=[
include(CMakeFindDependencyMacro)
find_dependency(Boost 1.81 COMPONENTS json url)
find_dependency(OpenSSL 3)
find_dependency(Eigen3 3.4 NO_MODULE)
find_dependency(fmt)
find_dependency(spdlog)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/OmbrelTargets.cmake")
]=])

  # The build tree: targets where they were built, this file from the source tree.
  export(EXPORT OmbrelTargets NAMESPACE Ombrel:: FILE "${CMAKE_BINARY_DIR}/OmbrelTargets.cmake")
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/OmbrelConfig.cmake" CONTENT
"# The Ombrel node framework, from the build tree ${CMAKE_BINARY_DIR}.
${dependencies}set(OMBREL_SANITIZE ${OMBREL_SANITIZE})
include(\"${OMBREL_PLUGIN_CMAKE_FILE}\")
" @ONLY)

  # An installation: everything below <prefix>/<libdir>/cmake/Ombrel.
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/package/OmbrelConfig.cmake" CONTENT
"# The Ombrel node framework, installed.
${dependencies}set(OMBREL_SANITIZE ${OMBREL_SANITIZE})
include(\"\${CMAKE_CURRENT_LIST_DIR}/OmbrelPlugin.cmake\")
" @ONLY)
  write_basic_package_version_file("${CMAKE_BINARY_DIR}/OmbrelConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)

  install(EXPORT OmbrelTargets NAMESPACE Ombrel:: DESTINATION "${package_dir}")
  install(FILES "${CMAKE_BINARY_DIR}/package/OmbrelConfig.cmake"
                "${CMAKE_BINARY_DIR}/OmbrelConfigVersion.cmake"
                "${OMBREL_PLUGIN_CMAKE_FILE}"
          DESTINATION "${package_dir}")
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/"
          DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/ombrel"
          FILES_MATCHING PATTERN "*.hpp")
endfunction()
