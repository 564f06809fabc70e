# ISA-L and libdeflate as the targets bankpack::isal and bankpack::libdeflate.
# Linux links the system's shared libraries, as Debian ships them, so that
# the .deb depends on their packages; the Windows edition links static
# libraries built from Debian's source packages with the same cross compiler.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/third-party-win64.cmake)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(BANKPACK_ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(BANKPACK_LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
add_library(bankpack::isal ALIAS PkgConfig::BANKPACK_ISAL)
add_library(bankpack::libdeflate ALIAS PkgConfig::BANKPACK_LIBDEFLATE)
