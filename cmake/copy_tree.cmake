# Mirrors a list of files from a source folder into the build tree, for npm tools, which find
# packages from where a file lies: copies the files that differ, removes those the list no longer
# has, and leaves alone what matches KEEP (installed packages, generated files).
#   cmake -DSRC=<dir> -DDST=<dir> -DLIST=<file of relative paths, ';'-separated>
#         -DKEEP=<regex> -DSTAMP=<file> -P copy_tree.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/OmbrelTreeFiles.cmake)
file(READ ${LIST} files)
foreach(relative IN LISTS files)
  get_filename_component(folder ${DST}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${SRC}/${relative} ${DST}/${relative} ONLY_IF_DIFFERENT)
endforeach()
ombrel_tree_files(present ${DST} "${KEEP}")
foreach(relative IN LISTS present)
  if(NOT relative IN_LIST files)
    file(REMOVE ${DST}/${relative})
  endif()
endforeach()
file(TOUCH ${STAMP})
