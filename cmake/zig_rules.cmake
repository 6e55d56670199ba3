# Read after CMake's own rules for the compiler (CMAKE_USER_MAKE_RULES_OVERRIDE,
# set by zig_cross.cmake). For macOS, CMake asks the linker to say what it
# does with -Wl,-v, while it learns the compiler's defaults; Zig's linker
# refuses that argument, and the compiler's defaults (the size of a pointer
# among them) would stay unknown.
set(CMAKE_C_VERBOSE_FLAG -v)
set(CMAKE_CXX_VERBOSE_FLAG -v)
