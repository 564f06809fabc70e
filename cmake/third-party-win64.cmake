# ISA-L and libdeflate for the Windows edition: Debian ships no mingw-w64
# builds of them, so they are built here from Debian's own source packages,
# the versions the Linux edition links, with the same cross compiler, as
# static libraries built into the .exe files (which so import only system
# DLLs). The sources are fetched once into the build folder with
# `apt-get source`, which needs a deb-src entry for Debian's archive (see
# README, Windows); ISA-L's assembly needs nasm.
set(BANKPACK_THIRD_PARTY ${CMAKE_BINARY_DIR}/third-party)
set(third_party_sources ${BANKPACK_THIRD_PARTY}/src)
set(third_party_include ${BANKPACK_THIRD_PARTY}/include)

function(bankpack_source_folder package out)
  file(GLOB found LIST_DIRECTORIES true ${third_party_sources}/${package}-[0-9]*)
  list(FILTER found EXCLUDE REGEX "\\.(tar\\..*|dsc)$")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

bankpack_source_folder(libisal isal_source)
bankpack_source_folder(libdeflate libdeflate_source)
if(NOT isal_source OR NOT libdeflate_source)
  file(MAKE_DIRECTORY ${third_party_sources})
  message(STATUS "Fetching Debian's sources of libisal and libdeflate")
  execute_process(
    COMMAND apt-get source -qq libisal libdeflate
    WORKING_DIRECTORY ${third_party_sources}
    RESULT_VARIABLE fetched
    OUTPUT_QUIET
    ERROR_VARIABLE fetch_errors)
  bankpack_source_folder(libisal isal_source)
  bankpack_source_folder(libdeflate libdeflate_source)
  if(NOT fetched EQUAL 0 OR NOT isal_source OR NOT libdeflate_source)
    message(FATAL_ERROR
      "apt-get source libisal libdeflate failed: the Windows edition is built from "
      "Debian's source packages, which need a deb-src entry for Debian's archive and "
      "apt-get update (see README, Windows).\n${fetch_errors}")
  endif()
endif()

find_program(BANKPACK_NASM nasm REQUIRED)
find_program(BANKPACK_MAKE NAMES make gmake REQUIRED)
find_program(BANKPACK_MINGW_AR x86_64-w64-mingw32-ar REQUIRED)
include(ExternalProject)

# Headers where the sources name them, as Debian installs them.
file(COPY ${isal_source}/include/ DESTINATION ${third_party_include}/isa-l
     FILES_MATCHING PATTERN "*.h")
file(COPY ${libdeflate_source}/libdeflate.h DESTINATION ${third_party_include})

set(isal_library ${isal_source}/bin/isa-l.a)
ExternalProject_Add(bankpack_isal_build
  SOURCE_DIR ${isal_source}
  BUILD_IN_SOURCE ON
  CONFIGURE_COMMAND ""
  BUILD_COMMAND ${BANKPACK_MAKE} -f Makefile.unx -j2 arch=mingw AS=${BANKPACK_NASM}
                CC=${CMAKE_C_COMPILER} AR=${BANKPACK_MINGW_AR} lib
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${isal_library}
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON)

set(libdeflate_library ${libdeflate_source}/libdeflatestatic.lib)
ExternalProject_Add(bankpack_libdeflate_build
  SOURCE_DIR ${libdeflate_source}
  BUILD_IN_SOURCE ON
  CONFIGURE_COMMAND ""
  BUILD_COMMAND ${BANKPACK_MAKE} -j2 CC=${CMAKE_C_COMPILER} AR=${BANKPACK_MINGW_AR}
                libdeflatestatic.lib
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${libdeflate_library}
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON)

foreach(engine isal libdeflate)
  add_library(bankpack::${engine} STATIC IMPORTED GLOBAL)
  set_target_properties(bankpack::${engine} PROPERTIES
    IMPORTED_LOCATION ${${engine}_library}
    INTERFACE_INCLUDE_DIRECTORIES ${third_party_include})
  add_dependencies(bankpack::${engine} bankpack_${engine}_build)
endforeach()
