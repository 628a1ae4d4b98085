# Cross-build for Linux on arm64 with Debian's tool chain (crossbuild-essential-arm64)
# and the target's libraries by multiarch (scripts/setup.sh cross).
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# With qemu-user installed the tests are built and run under it; the
# end-to-end tests also start the target's programs, which binfmt_misc hands
# to the same emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The target's libraries and headers are Debian's multiarch ones below /usr;
# no -L sysroot for qemu either: ld.so finds them there (with -L, forked
# children of the tests spun).
find_program(TARVOLD_QEMU_USER NAMES qemu-aarch64-static qemu-aarch64)
if(TARVOLD_QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVOLD_QEMU_USER})
endif()
set(TARVOLD_DEBIAN_ARCH arm64 CACHE STRING "The Debian architecture of the package")
