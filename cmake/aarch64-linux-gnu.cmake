# Cross-compiling for Debian arm64 on another Debian machine with Debian's
# cross toolchain (crossbuild-essential-arm64) and the arm64 development
# packages installed beside the machine's own (multiarch, no sysroot);
# scripts/install-arm64-deps installs them. The target's programs run here
# through qemu-user, for gtest's discovery at build time and for the tests.
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE /usr/bin/aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config of the target")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
