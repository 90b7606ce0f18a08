# Installation and the Debian package.  Included at the end of the root
# CMakeLists.txt, once every program target exists.
#
#   cmake --install build --prefix /usr/local     the six programs, threadline, pages
#   cmake --build build --target package          build/threadpairs_*.deb
#
# Only the programs, threadline with its recorder, and their manual pages
# are installed: no test binaries, no static libraries, no headers.

include(GNUInstallDirs)

# THREADPAIRS_PROGRAMS comes from programs.txt; a name without a target
# stops the configure.

foreach(program IN LISTS THREADPAIRS_PROGRAMS)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# threadline finds its recorder beside itself, so both go to libexec,
# with a link in bin.
install(TARGETS threadline threadline_preload
  RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/threadpairs
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/threadpairs)
install(CODE "file(CREATE_LINK ../${CMAKE_INSTALL_LIBEXECDIR}/threadpairs/threadline
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/threadline\" SYMBOLIC)")
install(FILES ${PROJECT_SOURCE_DIR}/man/threadline.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME threadpairs)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "threadpairs")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "POSIX threads shown side by side with one-thread twins")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Six small command-line programs for people who learn or teach POSIX
threads.  Each threaded program has a twin that does the same work in one
thread: cellteam and cellsolo compute a 10 x 10 matrix product (one
thread per cell), sumguard and sumsolo a dot product (four threads adding
under a mutex), and markboard reads number lists written by numroll, one
thread per file, into a presence table.  Every line the threaded programs
print shows what a thread did.  threadline runs any of them, or any other
dynamically linked program, and shows what each of its threads did: a
picture, the Chrome trace-event format, one line per event.")
set(CPACK_PACKAGE_CONTACT "threadpairs maintainers <threadpairs@example.org>"
  CACHE STRING "Maintainer of the Debian package, as: Name <address>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

if(BUILD_TESTING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()
