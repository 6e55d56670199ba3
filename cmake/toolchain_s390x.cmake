# 64-bit big-endian IBM Z Linux (Debian: g++-s390x-linux-gnu,
# qemu-user-static).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_triple s390x-linux-gnu)
set(cross_qemu s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
