# Cross-compiles the Windows edition on Linux with mingw-w64; the tests run
# under Wine. The posix flavour of the compilers: the win32 flavour lacks
# std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe that needs no DLL beside it: zlib, the C++ runtime and the thread
# library linked in.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine runs the tests. Its prefix and its quiet mode are given here so that
# ctest and test discovery use the same ones as the wineserver started
# before the tests.
set(BANKPACK_WINEPREFIX "$ENV{WINEPREFIX}" CACHE PATH "The Wine prefix the tests run in")
if(NOT BANKPACK_WINEPREFIX)
  set(BANKPACK_WINEPREFIX "/tmp/bankpack-wine")
endif()
find_program(BANKPACK_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT BANKPACK_WINE)
  find_program(BANKPACK_WINE NAMES wine64 wine)
endif()
# Through a script that starts a program again where Wine failed to start it
# at all (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh
    env WINEDEBUG=-all WINEPREFIX=${BANKPACK_WINEPREFIX} ${BANKPACK_WINE})
