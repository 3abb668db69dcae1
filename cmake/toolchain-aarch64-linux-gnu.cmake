# Cross build for 64-bit ARM Linux (aarch64-linux-gnu) on a Debian x86_64
# machine: Debian's cross compiler (g++-aarch64-linux-gnu) against the arm64
# libraries installed through multiarch (libssl-dev:arm64 and the rest;
# `NOVAT_SETUP_ARM64=1 scripts/setup` installs all of it). Programs built here
# run under qemu-aarch64 (qemu-user), which is what CTest, test discovery and
# the end-to-end tests use to start them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 libraries and headers live beside the host's under /usr
# (/usr/lib/aarch64-linux-gnu, /usr/include/aarch64-linux-gnu): the root
# stays /, and the host's own library folders are kept out of every search, or
# FindOpenSSL and FindCURL would pick the x86_64 copies.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH
    /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu
    /usr/lib/x86_64-linux-gnu/cmake /usr/include/x86_64-linux-gnu)

# pkg-config (used by FindOpenSSL and FindCURL for their hints) reads only the
# arm64 and architecture-independent .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# No binfmt_misc registration is needed: every arm64 program that the build or
# the tests start goes through the emulator explicitly.
find_program(NOVAT_QEMU_AARCH64 qemu-aarch64)
if(NOVAT_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NOVAT_QEMU_AARCH64})
endif()

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
