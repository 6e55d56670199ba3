# Linux on x86_64 with musl instead of glibc, with Zig (cmake/zig_cross.cmake).
# Every program is linked statically, so that it runs on this machine,
# which has no musl of its own: the same system and processor, so CMake
# runs what it builds (its checks, test discovery, ctest) directly.
set(zig_target x86_64-linux-musl)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
include(${CMAKE_CURRENT_LIST_DIR}/zig_cross.cmake)
