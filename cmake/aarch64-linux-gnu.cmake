# Cross build for Linux on aarch64 with Debian's cross compiler
# (crossbuild-essential-arm64) and the arm64 libraries of Debian's multiarch
# packages (libssl-dev:arm64, libcurl4-openssl-dev:arm64). Programs built here
# run through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KAVRI_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KAVRI_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KAVRI_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KAVRI_CROSS_TRIPLE})

# The C library is Debian's own arm64 package (libc6-dev:arm64, multiarch),
# with the updates of the Debian release, not the copy that the cross
# compiler brings (libc6-dev-arm64-cross, as the release first shipped it):
# its crt files and libraries come first (-B), and its headers replace the
# cross compiler's C headers, which come before the multiarch ones and
# cannot be dropped otherwise (-nostdinc, then the other directories the
# compiler searches, in its order).
set(KAVRI_CROSS_LIBC_DIR /usr/lib/${KAVRI_CROSS_TRIPLE})
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE _kavri_cxx_search RESULT_VARIABLE _kavri_cxx_result)
if(NOT _kavri_cxx_result EQUAL 0 OR NOT EXISTS ${KAVRI_CROSS_LIBC_DIR}/libc.a
   OR NOT EXISTS /usr/include/${KAVRI_CROSS_TRIPLE}/bits/libc-header-start.h)
  message(FATAL_ERROR "The aarch64 build needs ${CMAKE_CXX_COMPILER} and Debian's libc6-dev:arm64")
endif()
string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)\nEnd of search list.*" "\\1"
       _kavri_cxx_search "${_kavri_cxx_search}")
string(REPLACE "\n" ";" _kavri_cxx_search "${_kavri_cxx_search}")
file(REAL_PATH /usr/${KAVRI_CROSS_TRIPLE}/include _kavri_cross_headers)
set(_kavri_cxx_flags "-B${KAVRI_CROSS_LIBC_DIR}/ -nostdinc")
foreach(_dir IN LISTS _kavri_cxx_search)
  string(STRIP "${_dir}" _dir)
  file(REAL_PATH ${_dir} _real)
  if(NOT _real STREQUAL _kavri_cross_headers)
    string(APPEND _kavri_cxx_flags " -isystem ${_real}")
  endif()
endforeach()
set(CMAKE_CXX_FLAGS_INIT "${_kavri_cxx_flags}")

# Headers and libraries of the target only: the multiarch directories of /usr
# and the cross compiler's own root; programs are this machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${KAVRI_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KAVRI_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

find_program(KAVRI_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(KAVRI_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVRI_QEMU_AARCH64})
endif()
