# Installation and the Debian package.  Included at the end of the root
# CMakeLists.txt, once every program target exists.
#
#   cmake --install build --prefix /usr/local     the tree below
#   cmake --build build --target package          build/threadpairs_*.deb
#
# Installed, and nothing else (no test binaries, static libraries or
# headers):
#   bin/PROGRAM                          the six programs
#   bin/threadline                       a link to libexec's threadline
#   libexec/threadpairs/threadline       threadline, beside its recorder
#   libexec/threadpairs/libthreadline.so the recorder it preloads
#   libexec/threadpairs/threadline-tsan/  its stand-in for ThreadSanitizer's
#                                        runtime (libtsan.so.2, and clang's
#                                        name for it, a link)
#   share/man/man1/NAME.1.gz             a manual page for each of the seven
#   share/doc/threadpairs/copyright      who holds it, on what terms
#   share/doc/threadpairs/changelog.gz   what each version brought
# The pages and the changelog are compressed as Debian wants them
# (gzip -9n: no name, no time stamp), the same in both.

include(GNUInstallDirs)

# THREADPAIRS_PROGRAMS comes from programs.txt; a name without a target
# stops the configure.
foreach(program IN LISTS THREADPAIRS_PROGRAMS)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# threadline finds its recorder beside itself, so both go to libexec,
# with a link in bin.
install(TARGETS threadline threadline_preload
  RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/threadpairs
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/threadpairs)
install(CODE "file(CREATE_LINK ../${CMAKE_INSTALL_LIBEXECDIR}/threadpairs/threadline
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/threadline\" SYMBOLIC)")
# The stand-in, in the folder threadline puts first in the library path
# of a program built with -fsanitize=thread that it explores.
install(TARGETS threadline_tsan
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/threadpairs/threadline-tsan)
install(CODE "file(CREATE_LINK libtsan.so.2
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/threadpairs/threadline-tsan/libclang_rt.tsan-x86_64.so\" SYMBOLIC)")

find_program(GZIP gzip REQUIRED)
set(compressed "")
# compress_for_install SOURCE OUTPUT: OUTPUT (under the build folder) is
# SOURCE compressed, remade whenever SOURCE changes.
function(compress_for_install source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "${GZIP} -9n -c \"$1\" >\"$2\"" compress ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
  set(compressed ${compressed} ${output} PARENT_SCOPE)
endfunction()
foreach(page IN LISTS THREADPAIRS_PROGRAMS ITEMS threadline)
  compress_for_install(${PROJECT_SOURCE_DIR}/man/${page}.1
    ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man ${PROJECT_BINARY_DIR}/doc)
compress_for_install(${PROJECT_SOURCE_DIR}/cmake/package/changelog
  ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_target(compressed_for_install ALL DEPENDS ${compressed})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/copyright
  ${PROJECT_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
# The package's programs without their debug information, which stays in
# the build folder's copies.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

if(BUILD_TESTING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()
