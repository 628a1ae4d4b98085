# Cross-build for Linux on armhf with Debian's tool chain (crossbuild-essential-armhf)
# and the target's libraries by multiarch (scripts/setup.sh cross).
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# With qemu-user installed the tests are built and run under it; the
# end-to-end tests also start the target's programs, which binfmt_misc hands
# to the same emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# The target's libraries and headers are Debian's multiarch ones below /usr;
# no -L sysroot for qemu either: ld.so finds them there (with -L, forked
# children of the tests spun).
find_program(TARVOLD_QEMU_USER NAMES qemu-arm-static qemu-arm)
if(TARVOLD_QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVOLD_QEMU_USER})
endif()
set(TARVOLD_DEBIAN_ARCH armhf CACHE STRING "The Debian architecture of the package")
