# Cross-builds orvex for arm64 on an x86-64 Debian machine:
#   cmake -S . -B build-static-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
# with Debian's cross compiler (g++-aarch64-linux-gnu) and the arm64 -dev
# packages installed beside the native ones (multiarch). The cross compiler
# finds their headers and libraries under the aarch64-linux-gnu directories
# by itself, so no sysroot is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Debian's name for the architecture, for build-static-curl and the packages.
set(ORVEX_DEBIAN_ARCH arm64)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# The man page and the completion scripts are made by running programs just
# built; qemu's user-mode emulator runs them here.
find_program(ORVEX_QEMU_AARCH64 qemu-aarch64-static)
if(ORVEX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ORVEX_QEMU_AARCH64}")
endif()
