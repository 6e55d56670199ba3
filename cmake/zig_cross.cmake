# What the toolchains built on Zig share: `zig c++` (clang, with the C and
# C++ libraries of many hosts, macOS's and musl's among them) as the C and
# C++ compiler for the target `zig_target`. Included by toolchain_*.cmake,
# which sets zig_target and, for another system, CMAKE_SYSTEM_NAME and
# CMAKE_SYSTEM_PROCESSOR.
#
# Zig is looked for on PATH, in SELECTION_SORT_ZIG_HOME and where .ci/setup
# installs it; -DSELECTION_SORT_ZIG=/path/to/zig names it outright.
set(zig_version 0.11.0)
find_program(SELECTION_SORT_ZIG zig
  HINTS ENV SELECTION_SORT_ZIG_HOME
        "$ENV{XDG_CACHE_HOME}/selection-sort/zig-${zig_version}"
        "$ENV{HOME}/.cache/selection-sort/zig-${zig_version}"
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT SELECTION_SORT_ZIG)
  message(FATAL_ERROR "zig ${zig_version} was not found: install it (.ci/setup does, from npm) or "
                      "set SELECTION_SORT_ZIG_HOME to the directory that holds it")
endif()
# The compiler's first argument picks its C or C++ front end; the target
# goes as --target=, which zig takes as clang does.
set(CMAKE_C_COMPILER "${SELECTION_SORT_ZIG}")
set(CMAKE_C_COMPILER_ARG1 cc)
set(CMAKE_C_COMPILER_TARGET ${zig_target})
set(CMAKE_CXX_COMPILER "${SELECTION_SORT_ZIG}")
set(CMAKE_CXX_COMPILER_ARG1 c++)
set(CMAKE_CXX_COMPILER_TARGET ${zig_target})
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/zig_rules.cmake)
