# Cross build for AArch64 Linux with Debian's cross compilers (g++-aarch64-linux-gnu), whose
# programs run under user-mode QEMU (qemu-user): CMake prefixes every test command with the
# emulator, so ctest runs the test executables as it would natively.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
#         -DDP_BUILD_BENCH=OFF -DDP_OCTAVE=OFF
# (the target has no Google Benchmark, and mkoctfile builds for the build machine).
# scripts/test-aarch64 does this, builds the tests and runs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(DP_CROSS_TRIPLE aarch64-linux-gnu)
set(DP_CROSS_SYSROOT /usr/${DP_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${DP_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DP_CROSS_TRIPLE}-g++)

# The target's libraries and headers come from the cross sysroot only; programs (cmake's
# helpers, bash, readelf) from the build machine.
set(CMAKE_FIND_ROOT_PATH ${DP_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: the dynamic loader and shared libraries of the target live in the cross sysroot.
find_program(DP_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DP_QEMU_AARCH64} -L ${DP_CROSS_SYSROOT})
