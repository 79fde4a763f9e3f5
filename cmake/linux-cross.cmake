# Cross-builds for Linux boards with Debian's cross compilers. Included by
# the per-architecture toolchain files, which set LINUX_CROSS_TRIPLE,
# LINUX_CROSS_PROCESSOR, LINUX_CROSS_QEMU_ARCH and LINUX_CROSS_DEB_ARCH
# (the Debian architecture of the package) first.
#   cmake --preset arm64 | armhf (see CMakePresets.json)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${LINUX_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${LINUX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LINUX_CROSS_TRIPLE}-g++)
set(CMAKE_STRIP ${LINUX_CROSS_TRIPLE}-strip CACHE FILEPATH "strip for the target")
set(CMAKE_OBJDUMP ${LINUX_CROSS_TRIPLE}-objdump CACHE FILEPATH "objdump for the target")

# Debian installs the target's C library and libstdc++ here.
set(LINUX_CROSS_SYSROOT /usr/${LINUX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${LINUX_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run under user-mode emulation; a dynamic executable finds its
# loader and libraries in the sysroot. No binfmt registration is needed, so
# a program that a test starts is started through the same emulator.
# The loader looks in /lib/<triple> before /lib: where the architecture's
# multiarch libc6 is installed too, it would take that libc (another build
# than the sysroot's loader, and forked children hang), so the search path
# names the sysroot's.
find_program(LINUX_CROSS_QEMU qemu-${LINUX_CROSS_QEMU_ARCH}-static)
if(LINUX_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LINUX_CROSS_QEMU} -L ${LINUX_CROSS_SYSROOT}
      -E LD_LIBRARY_PATH=${LINUX_CROSS_SYSROOT}/lib)
endif()
