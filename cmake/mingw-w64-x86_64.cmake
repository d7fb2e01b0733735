# Cross build for Windows x86-64 with Debian's MinGW-w64 (POSIX threads flavour,
# which provides std::thread and friends). Programs run here through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAVRI_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVRI_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVRI_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVRI_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KAVRI_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KAVRI_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${KAVRI_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12 reports false -Wrestrict overlaps inside std::string concatenation
# once inlined (GCC bug 105329); MinGW's build hits it where Linux's does not.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

# Every program, the tests included, is linked statically so that it needs no
# DLL beyond the system's (libstdc++, libgcc and winpthread included).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run through Wine, with address randomization off (see
# scripts/lib/wine-norandom); the caller provides the prefix (see
# scripts/lib/wine.sh).
find_program(KAVRI_WINE wine)
if(KAVRI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/wine-norandom
                                    ${KAVRI_WINE})
endif()
