# Cross-building for 64-bit ARM (aarch64, Debian's arm64) on a Debian
# machine of another architecture, with Debian's cross compiler and the
# arm64 development packages installed beside the host's (multiarch: PCRE2
# and GoogleTest under /usr/lib/aarch64-linux-gnu):
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# "make cross-arm64" does this and builds; the README's second set-up line
# installs what it needs. Tests run under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and CMake package files come from the arm64 multiarch folders
# (/usr/lib/aarch64-linux-gnu), never from the host's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config reads the arm64 .pc files (PCRE2's), not the host's.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The tests, and GoogleTest's listing of them, run under the emulator; the
# arm64 C library and loader of the multiarch packages serve it.
find_program(FRAGLADDER_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(FRAGLADDER_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FRAGLADDER_QEMU_AARCH64})
endif()
