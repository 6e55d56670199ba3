# 64-bit ARM Linux (Debian: g++-aarch64-linux-gnu, qemu-user-static).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triple aarch64-linux-gnu)
set(cross_qemu aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
