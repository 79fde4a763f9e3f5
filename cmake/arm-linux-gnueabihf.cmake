# 32-bit Arm Linux with hardware floating point (Debian armhf, Raspberry Pi
# OS 32-bit: ARMv7 and later).
set(LINUX_CROSS_TRIPLE arm-linux-gnueabihf)
set(LINUX_CROSS_PROCESSOR armv7l)
set(LINUX_CROSS_QEMU_ARCH arm)
set(LINUX_CROSS_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
