# cmake -DDIRECTORY=<dir> -DEXTENSIONS=.js,.css -P precompress_directory.cmake
# Writes <file>.gz beside every file under DIRECTORY with one of the extensions (see
# OmbrelPrecompress.cmake).
if(NOT IS_DIRECTORY "${DIRECTORY}")
  message(FATAL_ERROR "precompress: no directory ${DIRECTORY}")
endif()
string(REPLACE "," ";" extensions "${EXTENSIONS}")
set(patterns)
foreach(ext IN LISTS extensions)
  list(APPEND patterns "${DIRECTORY}/*${ext}")
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${patterns})
foreach(file IN LISTS files)
  set(packed "${file}.gz")
  if(EXISTS "${packed}" AND NOT "${file}" IS_NEWER_THAN "${packed}")
    continue()
  endif()
  # Written under a temporary name first, so a server never sends half a file.
  set(partial "${packed}.partial")
  file(ARCHIVE_CREATE OUTPUT "${partial}" PATHS "${file}" FORMAT raw COMPRESSION GZip
       COMPRESSION_LEVEL 9)
  file(SIZE "${file}" plain_size)
  file(SIZE "${partial}" packed_size)
  if(packed_size LESS plain_size)
    file(RENAME "${partial}" "${packed}")
  else()
    file(REMOVE "${partial}" "${packed}")
  endif()
endforeach()
