# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE), so
# that what a package holds and needs is decided on the machine and in the
# tree as they are when it is made, not as they were at configure time.

# Without dpkg-shlibdeps (Debian's dpkg-dev) CPack writes the .deb with an
# empty Depends and only a note: it would install where libstdc++ is
# missing, and the program would then fail to start.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  # As CPack looks for it: a file that cannot be executed is no program.
  cmake_policy(PUSH)
  cmake_policy(SET CMP0109 NEW)
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  cmake_policy(POP)
  if(NOT dpkg_shlibdeps)
    message(FATAL_ERROR "The .deb names the libraries it depends on through dpkg-shlibdeps, "
                        "which is missing: install dpkg-dev")
  endif()
endif()

# The source archive is the package made of directories. In a Git clone it
# holds the last commit's files as Git archives them, so that nothing lying
# in the tree (notes, an editor's folder, out/ of Visual Studio, a patch's
# .orig) is packed. Elsewhere (an unpacked release) it holds every file but
# the build trees and editor backups (CPACK_IGNORE_FILES).
if(CPACK_INSTALLED_DIRECTORIES)
  list(GET CPACK_INSTALLED_DIRECTORIES 0 source_dir)
  execute_process(COMMAND git rev-parse --show-toplevel
    WORKING_DIRECTORY "${source_dir}" RESULT_VARIABLE status OUTPUT_VARIABLE top
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${source_dir}" source_dir)
  endif()
  if(NOT status EQUAL 0 OR NOT top STREQUAL source_dir)
    message(STATUS "Not a Git clone: the source archive holds every file in ${source_dir} "
                   "but build trees and editor backups")
    return()
  endif()
  set(committed "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/committed-sources")
  file(REMOVE_RECURSE "${committed}")
  file(MAKE_DIRECTORY "${committed}")
  execute_process(COMMAND git archive --format=tar -o "${committed}.tar" HEAD
    WORKING_DIRECTORY "${source_dir}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git archive could not write the last commit's files")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${committed}.tar" DESTINATION "${committed}")
  file(REMOVE "${committed}.tar")
  execute_process(COMMAND git status --porcelain --untracked-files=no
    WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE changed)
  if(changed)
    message(STATUS "The source archive holds the last commit: uncommitted changes are left out")
  endif()
  set(CPACK_INSTALLED_DIRECTORIES "${committed};/")
  # The deny-list is for trees that are not clones; this one holds only
  # what Git archived, and may lie inside the build tree.
  set(CPACK_IGNORE_FILES "")
endif()
