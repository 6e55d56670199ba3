# 32-bit ARM Linux, hard float (Debian: g++-arm-linux-gnueabihf,
# qemu-user-static).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(cross_triple arm-linux-gnueabihf)
set(cross_qemu arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
