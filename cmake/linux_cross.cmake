# What the Linux cross toolchains share: Debian's <triple>-gcc and -g++, and
# qemu-user to run what they build (try_run, GoogleTest's test discovery and
# ctest), with the target's shared libraries found under /usr/<triple>.
# Included by toolchain_<arch>.cmake, which sets cross_triple, cross_qemu
# and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triple}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${cross_qemu}-static -L /usr/${cross_triple})
