# Precompressed siblings for statically served files: beside each file of a directory whose
# extension is listed, "<file>.gz" at the highest gzip level, which the static mounts send to
# clients that accept gzip (src/platform/http/static_files.hpp). A sibling is remade when it is
# older than its file; a file that gzip does not make smaller gets none (and an older sibling of
# it is removed), so the server sends it as it is.
#
# ombrel_precompress_command(<out-var> DIRECTORY <dir> [EXTENSIONS <.ext>...])
#   Sets <out-var> to a command for add_custom_command(... COMMAND ${<out-var>} ...), to run
#   after the step that writes the files:
#     ombrel_precompress_command(gzip_site DIRECTORY ${site_dir})
#     add_custom_command(OUTPUT ${stamp} COMMAND npm run build COMMAND ${gzip_site} ...)
#   The default extensions are the text formats browsers fetch: .html .css .js .mjs .json .map
#   .svg .txt .xml .wasm.
set(OMBREL_PRECOMPRESS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/precompress_directory.cmake)

function(ombrel_precompress_command out_var)
  cmake_parse_arguments(ARG "" "DIRECTORY" "EXTENSIONS" ${ARGN})
  if(NOT ARG_DIRECTORY)
    message(FATAL_ERROR "ombrel_precompress_command: DIRECTORY is required")
  endif()
  if(NOT ARG_EXTENSIONS)
    set(ARG_EXTENSIONS .html .css .js .mjs .json .map .svg .txt .xml .wasm)
  endif()
  list(JOIN ARG_EXTENSIONS "," extensions)
  set(${out_var}
    ${CMAKE_COMMAND} -DDIRECTORY=${ARG_DIRECTORY} -DEXTENSIONS=${extensions}
    -P ${OMBREL_PRECOMPRESS_SCRIPT}
    PARENT_SCOPE)
endfunction()
