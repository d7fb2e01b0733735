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
