# aarch64.cmake - the toolchain of the ARM64 Linux build (scripts/arm64): Debian's cross compiler
# for aarch64 and its C library, the other libraries from Debian's arm64 packages unpacked into
# build/arm64-sysroot; what is built runs under qemu-aarch64 with that folder as its root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
get_filename_component(QUELT_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/arm64-sysroot ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu ${QUELT_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the unpacked packages' .pc files only, their paths put under the folder
set(ENV{PKG_CONFIG_LIBDIR} ${QUELT_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${QUELT_SYSROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUELT_SYSROOT})
# the packages' headers of this architecture (SDL2's configuration), as the native compiler's own
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${QUELT_SYSROOT}/usr/include/aarch64-linux-gnu)
# the libraries those libraries need, found at the link as the loader will find them
set(libdirs ${QUELT_SYSROOT}/lib/aarch64-linux-gnu ${QUELT_SYSROOT}/usr/lib/aarch64-linux-gnu)
list(JOIN libdirs : libpath)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${libpath}")
# the build's programs (tests, the icons' frame) run under user-mode QEMU, with the packages'
# libraries, Debian's arm64 C library among them, as their root
find_program(QUELT_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(QUELT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELT_QEMU} -L ${QUELT_SYSROOT})
endif()
