# Cross-builds for Windows with Debian's mingw-w64.
#   -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DMINGW_ARCH=x86_64|i686
# The posix thread model is the one GoogleTest builds with (the win32 model
# has no std::mutex in GCC 12); with -static it needs no libwinpthread DLL.
set(CMAKE_SYSTEM_NAME Windows)

if(NOT MINGW_ARCH)
  set(MINGW_ARCH x86_64)
endif()
if(NOT MINGW_ARCH MATCHES "^(x86_64|i686)$")
  message(FATAL_ERROR "MINGW_ARCH must be x86_64 or i686, not '${MINGW_ARCH}'")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${MINGW_ARCH})
# try_compile projects read this file again and need the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_ARCH)

set(MINGW_TRIPLE ${MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_STRIP ${MINGW_TRIPLE}-strip CACHE FILEPATH "strip for the target")
set(CMAKE_OBJDUMP ${MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump for the target")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes go into the executable: only system DLLs remain.
# Hardening: stack canaries (mingw's libssp, linked in: its seed comes from
# ADVAPI32's CryptGenRandom, the one DLL this adds, and its report of a
# smashed stack from msvcrt's _open, _write, _close and _exit) and checked
# string and memory calls. The image: relocatable (ASLR), no execution of data,
# Terminal Server aware (no per-session INI and registry remapping); on x64
# the whole 64-bit address space; on x86 NO_SEH, which is true: mingw's i686
# code unwinds with DWARF, and no frame of ours or of the runtimes registers
# an SEH handler, so Windows may refuse any it finds.
set(hardening_compile "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
set(CMAKE_C_FLAGS_INIT "${hardening_compile}")
set(CMAKE_CXX_FLAGS_INIT "${hardening_compile}")
set(image_flags "-Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware")
if(MINGW_ARCH STREQUAL "x86_64")
  string(APPEND image_flags " -Wl,--high-entropy-va")
else()
  string(APPEND image_flags " -Wl,--no-seh")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -fstack-protector-strong ${image_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fstack-protector-strong ${image_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fstack-protector-strong ${image_flags}")

# Tests run the built executables under Wine, in a prefix inside the build
# tree (created on first use; tests/windows/run.sh makes it ahead of time).
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
