# 64-bit Arm Linux (Debian arm64: Raspberry Pi 3 and later, most boards).
set(LINUX_CROSS_TRIPLE aarch64-linux-gnu)
set(LINUX_CROSS_PROCESSOR aarch64)
set(LINUX_CROSS_QEMU_ARCH aarch64)
set(LINUX_CROSS_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
