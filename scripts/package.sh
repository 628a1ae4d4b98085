#!/usr/bin/env bash
# Builds the downloads:
#   build-deb/tarvold_<version>_amd64.deb    the binary, the plot command, the
#       systemd unit and its user, the man pages, the README, the copyright
#       file and the changelog, built with Debian's hardening flags;
#   build-deb-arm64/tarvold_<version>_arm64.deb and
#   build-deb-armhf/tarvold_<version>_armhf.deb   the same for the boards
#       (64-bit Debian or Raspberry Pi OS, and the 32-bit ones), cross-built;
#   build-win/tarvold-<version>-win64.zip    the stripped static tarvold.exe
#       (cross-built with mingw-w64), README.md and LICENSE.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
scripts/setup.sh cross

# Debian's flags: _FORTIFY_SOURCE, the strong stack protector, PIE, relro and
# BIND_NOW (bindnow is not on by default in Debian 12, hence +all), each
# architecture's own (dpkg-architecture -a).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
debPackage() { # ARCH BUILD-DIR [TOOLCHAIN]
  local arch=$1 dir=$2 toolchain=()
  [ -z "${3:-}" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/$3.cmake")
  # dpkg-architecture checks the target against the compiler it is told of.
  local CC=gcc
  [ -z "${3:-}" ] || CC=$3-gcc
  export CC
  local cppflags cxxflags ldflags
  cppflags=$(dpkg-architecture -a "$arch" -c dpkg-buildflags --get CPPFLAGS 2>/dev/null)
  cxxflags=$(dpkg-architecture -a "$arch" -c dpkg-buildflags --get CXXFLAGS 2>/dev/null)
  ldflags=$(dpkg-architecture -a "$arch" -c dpkg-buildflags --get LDFLAGS 2>/dev/null)
  # --fresh: flags from an earlier configure never linger in the cache.
  cmake --fresh -S . -B "$dir" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$dir" -j4 >/dev/null
  rm -f "$dir"/tarvold_*.deb
  # dpkg-shlibdeps reads the target's libraries by its multiarch folders.
  (cd "$dir" && dpkg-architecture -a "$arch" -c cpack -G DEB >/dev/null)
  ls "$dir"/tarvold_*_"$arch".deb >/dev/null
}
debPackage amd64 build-deb
# The boards' packages (scripts/setup.sh cross has their tool chains).
debPackage arm64 build-deb-arm64 aarch64-linux-gnu
debPackage armhf build-deb-armhf arm-linux-gnueabihf

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win -j4 >/dev/null
rm -f build-win/tarvold-*-win64.zip
(cd build-win && cpack -G ZIP >/dev/null)
ls build-deb/tarvold_*.deb build-deb-arm64/tarvold_*.deb build-deb-armhf/tarvold_*.deb build-win/tarvold-*-win64.zip
