# What `cmake --install` puts where, and the packages `cpack` makes of it:
# a .tar.gz of the static program, a .zip for Windows, a .deb from a
# dynamic build configured with CPACK_GENERATOR=DEB (the deb preset), and a
# source archive.
if(NOT CPACK_GENERATOR)
  if(WIN32)
    set(CPACK_GENERATOR ZIP)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
endif()
set(deb_package OFF)
if("DEB" IN_LIST CPACK_GENERATOR)
  set(deb_package ON)
  # Debian's policy: programs link dynamically and declare their library
  # dependencies, which dpkg-shlibdeps finds.
  if(SELECTION_SORT_STATIC)
    message(FATAL_ERROR "A .deb holds a dynamically linked program: configure with "
                        "-DSELECTION_SORT_STATIC=OFF (the deb preset does)")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(NOT CPACK_PACKAGE_CONTACT)
    message(WARNING "The .deb needs a maintainer: configure with "
                    "-DCPACK_PACKAGE_CONTACT=\"Name <address>\"")
  endif()
endif()

if(WIN32)
  # A Windows user unpacks the .zip and finds the program at the top of its
  # one folder, selection-sort-<version>-win64 (or win32).
  install(TARGETS selection-sort RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  install(TARGETS selection-sort RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

  # Manual pages and changelogs are installed compressed; -n keeps the name
  # and time stamp out of the header, so the result depends only on the
  # text.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  function(add_gzipped target source output)
    add_custom_command(OUTPUT ${output}
      COMMAND ${GZIP_PROGRAM} -9n -c ${source} > ${output}
      DEPENDS ${source} VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
  endfunction()

  set(man_page ${CMAKE_CURRENT_BINARY_DIR}/selection-sort.1.gz)
  add_gzipped(gzip_man_page ${CMAKE_CURRENT_SOURCE_DIR}/doc/selection-sort.1 ${man_page})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # Debian's changelog of a native package, signed by the maintainer.
  if(deb_package)
    configure_file(doc/changelog.in changelog @ONLY)
    set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
    add_gzipped(gzip_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog ${changelog})
    install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()

set(CPACK_PACKAGE_VENDOR "The selection-sort developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show selection sort at work on nine integers")
set(CPACK_PACKAGE_DESCRIPTION "\
Sorts a fixed list of nine integers by selection sort and writes the list
after every exchange, then the number of exchanges, and pauses like the
Windows pause command.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)

# The source archive: in a Git clone, the last commit's files
# (cpack_project_config.cmake); elsewhere every file but the build trees
# (build*/ or wherever the build is inside the sources) and editor backups.
# CPack matches these against absolute paths.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_VERBATIM_VARIABLES ON)
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" source_dir "${CMAKE_CURRENT_SOURCE_DIR}")
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" binary_dir "${CMAKE_CURRENT_BINARY_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
  "^${source_dir}/\\.git(/|$)" "^${source_dir}/build[^/]*/" "^${binary_dir}/" "~$" "\\.swp$")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project_config.cmake)
include(CPack)
