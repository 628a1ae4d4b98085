#!/usr/bin/env bash
# Builds the two downloads:
#   build-deb/tarvold_<version>_<arch>.deb   the binary, the plot command, the
#       systemd unit and its user, the man pages, the README, the copyright
#       file and the changelog, built with Debian's hardening flags;
#   build-win/tarvold-<version>-win64.zip    the stripped static tarvold.exe
#       (cross-built with mingw-w64), README.md and LICENSE.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package

# Debian's flags: _FORTIFY_SOURCE, the strong stack protector, PIE, relro and
# BIND_NOW (bindnow is not on by default in Debian 12, hence +all).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
# --fresh: flags from an earlier configure never linger in the cache.
cmake --fresh -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build build-deb -j4 >/dev/null
rm -f build-deb/tarvold_*.deb
(cd build-deb && cpack -G DEB >/dev/null)

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win -j4 >/dev/null
rm -f build-win/tarvold-*-win64.zip
(cd build-win && cpack -G ZIP >/dev/null)
ls build-deb/tarvold_*.deb build-win/tarvold-*-win64.zip
