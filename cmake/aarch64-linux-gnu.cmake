# Cross build for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu). Test
# programs run on the build machine under qemu-user (qemu-user-static), which finds the target's
# C and C++ run-time libraries in Debian's cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MATTE_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${MATTE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MATTE_CROSS_TRIPLET}-g++)
# The target's binutils, for the shared-library checks of the tests (exports, imports, calls).
set(CMAKE_OBJDUMP ${MATTE_CROSS_TRIPLET}-objdump)
set(CMAKE_READELF ${MATTE_CROSS_TRIPLET}-readelf)
set(CMAKE_NM ${MATTE_CROSS_TRIPLET}-nm)

set(MATTE_CROSS_SYSROOT /usr/${MATTE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${MATTE_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Debian packages of this build (cpack -G DEB) are for arm64, whatever the build machine is.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)

# The programs' libraries come from the sysroot only: its dynamic loader would otherwise read the
# build machine's /etc/ld.so.cache and, where arm64 packages of another glibc release are
# installed beside it (./setup arm64 installs libc6:arm64 for the packages' Depends), load their
# libc, which does not match the loader (threads then hang). /lib is the sysroot's under -L.
find_program(MATTE_QEMU_AARCH64 qemu-aarch64-static)
if(MATTE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MATTE_QEMU_AARCH64} -L ${MATTE_CROSS_SYSROOT}
                                    -E LD_LIBRARY_PATH=/lib)
endif()
