# Cross-building for AArch64 Linux with Debian's g++-aarch64-linux-gnu, the
# programs run under qemu-user (.ci/run):
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#     -DCMAKE_PREFIX_PATH=<GoogleTest built with this file>
#
# The tests run under CMAKE_CROSSCOMPILING_EMULATOR, and the tests' launcher
# puts it before the kwz it starts.  qemu takes the loader and the C library
# from Debian's libc6:arm64 (multiarch, under /), whose iconv finds its gconv
# modules there too; those of the cross compiler's own sysroot hang in fork
# under qemu 7.2.  The C++ runtime, which libc6:arm64 lacks, is linked in.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")

find_program(KWZ_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(KWZ_QEMU_PREFIX / CACHE PATH "Where qemu-aarch64 finds the AArch64 loader and C library")
set(CMAKE_CROSSCOMPILING_EMULATOR ${KWZ_QEMU_AARCH64} -L ${KWZ_QEMU_PREFIX})

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages also from CMAKE_PREFIX_PATH as given: GoogleTest built for AArch64.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
