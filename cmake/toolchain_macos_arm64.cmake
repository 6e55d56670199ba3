# macOS on Apple silicon, compiled and linked with Zig (cmake/zig_cross.cmake).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(zig_target aarch64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig_cross.cmake)
