# The Debian package, made by CPack:
#   scripts/package.sh    (a release build of its own, then the package)
# or `cmake --build <build> --target package` in any build.
#
# Everything `cmake --install` installs goes under one private root,
# /usr/lib/zemloclient/{bin,lib32,lib64,resource}: the program finds its
# launcher, libraries and template relative to itself. debian_layout.cmake
# then moves the man page and the completion to /usr/share, links
# /usr/bin/zemloclient into the private root and adds the Debian documents.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zemloclient)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zemloclient developers <zemloclient@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shows how chosen regions of a program touch memory")
set(CPACK_PACKAGE_DESCRIPTION
    "zemloclient runs a program under a memory-trace collector (a Valgrind tool)
and shows what it collected: a tree of code blocks (sites, tasks and loops)
with counters and memory hit maps, as a text summary, PNG pictures or a
static HTML report. It also finds the loops of a function in an ELF file or
an SQLite analysis database.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr/lib/zemloclient)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/zemloclient/zemloclient")
# The libraries the binaries link come from dpkg-shlibdeps; what is run
# rather than linked is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(ZEMLO_PACKAGE_DEPENDS "")
if(EXISTS ${PROJECT_SOURCE_DIR}/collector/CMakeLists.txt)
  # The collector's tool runs inside Valgrind's core.
  list(APPEND ZEMLO_PACKAGE_DEPENDS "valgrind")
endif()
list(JOIN ZEMLO_PACKAGE_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium | firefox-esr | www-browser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(ZEMLO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian_layout.cmake.in
               ${CMAKE_BINARY_DIR}/packaging/debian_layout.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/debian_layout.cmake)
include(CPack)
