# macOS on 64-bit Intel, compiled and linked with Zig (cmake/zig_cross.cmake).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(zig_target x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig_cross.cmake)
