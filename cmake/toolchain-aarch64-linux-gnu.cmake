# Cross-building for arm64 on an amd64 Debian machine with Debian's cross toolchain
# (crossbuild-essential-arm64) and the :arm64 multiarch -dev packages; programs built here run
# under qemu-user (qemu-aarch64), which ctest and custom commands call through the emulator.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: arm64 libraries live in /usr/lib/aarch64-linux-gnu, headers are shared in /usr/include.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# No binfmt handler is assumed: the emulator is named. It runs arm64's dynamic loader, which then
# loads the program: Debian 12's qemu-aarch64 (7.2), left to load a dynamically linked program's
# interpreter itself (-L), spins for ever in that program's first pthread_create, while the same
# program started through the loader runs its threads.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1
    --library-path /usr/aarch64-linux-gnu/lib:/usr/lib/aarch64-linux-gnu:/lib/aarch64-linux-gnu)

# pkg-config must see the arm64 .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Debian installs JUCE's CMake package under the host's triplet only; its modules are sources and
# its build-time helpers (juceaide) are host programs, which is what a cross build wants.
if(NOT JUCE_DIR)
    file(GLOB juce_host_config_dirs "/usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/JUCE-*")
    list(GET juce_host_config_dirs 0 juce_host_config_dir)
    set(JUCE_DIR "${juce_host_config_dir}" CACHE PATH "JUCE's CMake package (the host's)")
endif()
