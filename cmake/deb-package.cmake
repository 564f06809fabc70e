# The Debian package, bankpack_VERSION_amd64.deb, installed under /usr.
# Its version and maintainer come from the top entry of the Debian changelog,
# which must name the project's version: a release without its changelog
# entry is refused here rather than shipped with a stale one.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/linux/changelog changelog_head
     REGEX "^${PROJECT_NAME} \\(" LIMIT_COUNT 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/linux/changelog changelog_trailer
     REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/linux/changelog: the top entry is not for version "
                      "${PROJECT_VERSION}: ${changelog_head}")
endif()
if(NOT changelog_trailer MATCHES "^ -- ([^<]+ <[^>]+>)  ")
  message(FATAL_ERROR "packaging/linux/changelog: no maintainer in: ${changelog_trailer}")
endif()
set(maintainer "${CMAKE_MATCH_1}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description, in lines that fit an 80-column terminal.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "bankpack packs a game's audio bank pair for shipping: an FSB sound bank"
  "and its FEV event file, which share a base name, become two zlib-compressed"
  "packages, NAME.bsb and NAME.bev, written into the current directory. The"
  "bank bytes are copied unchanged, and the event package carries the"
  "checksum of the sound bank it belongs to."
  "."
  "An earlier package is replaced whole or not at all, the exit status tells"
  "the outcome, and large banks are compressed on all cores."
  "."
  "bankunpack gets the banks back out of .bsb and .bev packages, checks each"
  "package's zlib stream and layout, and tells whether an event package"
  "belongs to the sound-bank package beside it.")
# The libraries the programs link, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
