# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model, so std::thread and
# std::mutex work). The runtime is linked statically: the executables need no DLL beside them,
# under wine or on a real machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(parvela_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${parvela_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${parvela_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${parvela_mingw}-windres)
set(CMAKE_AR ${parvela_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${parvela_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${parvela_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test executables run under wine; gtest_discover_tests and add_test go through this wrapper,
# which keeps one wine prefix per build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh --prefix ${CMAKE_BINARY_DIR}/wineprefix)
