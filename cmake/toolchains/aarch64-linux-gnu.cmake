# Cross build for 64-bit ARM Linux on an x86-64 Debian machine: Debian's aarch64-linux-gnu
# compilers, the :arm64 libraries from multiarch (scripts/setup.sh --arch arm64), and
# qemu-user for every program the build itself runs (the framework's LV2 and VST3 manifest
# helpers and the preset generator load the built aarch64 plug-in).
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TORVAFUZZ_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TORVAFUZZ_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TORVAFUZZ_CROSS_TRIPLET}-g++)
set(CMAKE_STRIP ${TORVAFUZZ_CROSS_TRIPLET}-strip CACHE FILEPATH "")

# qemu runs the programs with the loader and C library of Debian's libc6:arm64 (multiarch,
# /lib/ld-linux-aarch64.so.1), which the system's loader cache also points every aarch64
# program to. The cross compiler's own copy in /usr/aarch64-linux-gnu is only for linking:
# its loader beside the multiarch C library of another Debian revision can hang a program.
set(TORVAFUZZ_CROSS_SYSROOT /usr/${TORVAFUZZ_CROSS_TRIPLET})
find_program(TORVAFUZZ_QEMU_AARCH64 qemu-aarch64)
if(NOT TORVAFUZZ_QEMU_AARCH64 OR NOT EXISTS /lib/ld-linux-aarch64.so.1)
    message(FATAL_ERROR "The aarch64 cross build runs its helpers under qemu-aarch64 with the "
                        "arm64 C library: run scripts/setup.sh --arch arm64")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${TORVAFUZZ_QEMU_AARCH64}")

# Headers and libraries of the target only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH ${TORVAFUZZ_CROSS_SYSROOT})
set(CMAKE_LIBRARY_ARCHITECTURE ${TORVAFUZZ_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the arm64 .pc files only. The triplet-named pkgconf picks the multiarch
# folder by itself; the variable is set as well for anything that calls plain pkg-config.
# (The framework clears PKG_CONFIG_LIBDIR from the environment while it builds its own
# build-machine tool, so the executable, kept in the cache, is what holds for the project.)
set(PKG_CONFIG_EXECUTABLE ${TORVAFUZZ_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "")
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${TORVAFUZZ_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
