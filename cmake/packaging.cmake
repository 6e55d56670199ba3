# What `cmake --install` puts where, and the packages `cpack` makes of it:
# a .deb and a .tar.gz on Linux, a .zip for Windows.
if(WIN32)
  # A Windows user unpacks the .zip and finds the program at the top.
  install(TARGETS selection-sort RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  set(CPACK_GENERATOR ZIP)
else()
  install(TARGETS selection-sort RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/selection-sort.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(CPACK_GENERATOR DEB TGZ)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
endif()

set(CPACK_PACKAGE_VENDOR "The selection-sort developers")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "The selection-sort developers <selection-sort@invalid>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show selection sort at work on nine integers")
set(CPACK_PACKAGE_DESCRIPTION "\
Sorts a fixed list of nine integers by selection sort and writes the list
after every exchange, then the number of exchanges, and pauses like the
Windows pause command.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
# A static program needs no shared library; a shared build gets its
# dependencies from dpkg-shlibdeps.
if(NOT SELECTION_SORT_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
